// The shell's record: facts the page commits to before an act it cannot take back (a payment's
// bytes handed to the node, a reply posted), kept as one JSON object of texts by key in
// <folder>/record.json. A put answers only once the file and its folder entry are on disk.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::lib {

inline constexpr std::string_view kRecordFile = "record.json";
inline constexpr std::size_t kRecordKeyMax = 160;
inline constexpr std::size_t kRecordValueMax = 256u * 1024u;
inline constexpr std::size_t kRecordFileMax = 2u * 1024u * 1024u;

// The folder the record lives in (made mode 0700 on the first put); empty: no record, every
// record command refuses.
void set_record_folder(std::string folder);
// The program's folder in the user's data folder, where the web view keeps its own data:
// $XDG_DATA_HOME/corvane-wallet, else $HOME/.local/share/corvane-wallet; empty without either.
std::string record_default_folder();
const std::string& record_folder();

// Sets the text of `key` (letters, digits and ". _ : -", at most 160 bytes); an empty `value`
// drops the key. Returns once the new file is on disk and renamed into place.
std::expected<void, std::string> record_put(std::string_view key, std::string_view value);

// The whole record as a JSON object of texts ({} when none was written yet).
std::expected<std::string, std::string> record_get();

// Told each step of a put on disk, in order: "write", "sync", "rename", "sync folder".
void set_record_step_observer(std::function<void(std::string_view)> observer);

}  // namespace corvane::lib
