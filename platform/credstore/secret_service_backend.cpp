// Secret Service backend (libsecret, each call run to its answer on its thread's own main
// context, watched for its bus connection and its service's owner). Values are kept as UTF-8 text.
#include <libsecret/secret.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "common/utf8.hpp"
#include "platform/credstore/credstore.hpp"
#include "platform/credstore/secret_service.hpp"

namespace corvane::credstore {

const SecretSchema* secret_service_schema() {
  // Items are matched on their attributes alone, whatever schema name wrote them.
  static const SecretSchema s = {
      "org.corvane.Wallet.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

namespace {

struct ErrorOwner {
  GError* error = nullptr;
  ~ErrorOwner() {
    if (error) g_error_free(error);
  }
};

struct AttributesOwner {
  GHashTable* table;
  explicit AttributesOwner(const EntryKey& key) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(key.service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("entry"), const_cast<char*>(key.entry.c_str()));
  }
  ~AttributesOwner() { g_hash_table_unref(table); }
  AttributesOwner(const AttributesOwner&) = delete;
  AttributesOwner& operator=(const AttributesOwner&) = delete;
};

struct ValueOwner {
  SecretValue* value = nullptr;
  ~ValueOwner() {
    if (value) secret_value_unref(value);
  }
};

std::string one_line(const char* message) {
  std::string s = message ? message : "unknown error";
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// A call given up because the connection to the bus closed under it: nothing answers there
// again, so it is not asked again.
GQuark bus_closed_domain() { return g_quark_from_static_string("corvane-credstore-bus-closed"); }

// The store is out of reach (no bus, no service, no collection, the bus gone).
bool is_access_failure(const GError* e) {
  if (e->domain == G_IO_ERROR || e->domain == bus_closed_domain()) return true;
  if (e->domain == G_DBUS_ERROR)
    return e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           e->code == G_DBUS_ERROR_NO_SERVER || e->code == G_DBUS_ERROR_ACCESS_DENIED ||
           e->code == G_DBUS_ERROR_AUTH_FAILED || e->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
           e->code == G_DBUS_ERROR_SPAWN_FAILED;
  if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_NO_SUCH_OBJECT;
  return false;
}

constexpr std::string_view kLockedText = "no access to the Secret Service: the keyring holding the entry is locked";

Failure failure_of(const GError* e) {
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED)
    return Failure{FailureKind::locked, std::string(kLockedText)};
  if (is_access_failure(e)) return Failure{FailureKind::no_access, "no access to the Secret Service: " + one_line(e->message)};
  return Failure{FailureKind::platform, "Secret Service failure: " + one_line(e->message)};
}

// The service that libsecret keeps connected is gone from the bus (its daemon ended; another
// may own the name by now): the messages went to an owner that no longer exists.
bool service_gone(const GError* e) {
  if (e->domain == G_IO_ERROR) return e->code == G_IO_ERROR_CLOSED || e->code == G_IO_ERROR_BROKEN_PIPE;
  if (e->domain == G_DBUS_ERROR)
    return e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           e->code == G_DBUS_ERROR_NO_REPLY || e->code == G_DBUS_ERROR_DISCONNECTED ||
           e->code == G_DBUS_ERROR_UNKNOWN_OBJECT || e->code == G_DBUS_ERROR_UNKNOWN_METHOD;
  return e->domain == SECRET_ERROR && e->code == SECRET_ERROR_NO_SUCH_OBJECT;
}

// Runs one libsecret call. When the service it reached is gone, libsecret's connected service
// (kept for the process's life, with its session) is dropped and the call runs once more, so
// a keyring daemon restarted under the running wallet is reached again.
template <class Call>
auto call_service(ErrorOwner& err, Call&& call) {
  auto result = call(&err.error);
  if (err.error && service_gone(err.error)) {
    g_clear_error(&err.error);
    secret_service_disconnect();
    result = call(&err.error);
  }
  return result;
}

// One call's answer, shared with its callback, which outlives the wait when the wait gave up (a
// later call on the same context may run it).
struct Answer {
  GAsyncResult* result = nullptr;
  ~Answer() {
    if (result) g_object_unref(result);
  }
};

void take_answer(GObject*, GAsyncResult* result, gpointer data) {
  auto* answer = static_cast<std::shared_ptr<Answer>*>(data);
  (*answer)->result = G_ASYNC_RESULT(g_object_ref(result));
  delete answer;
}

constexpr guint kClosedLookMs = 100;
constexpr gint64 kGiveUpAfterCancelUs = 2 * G_USEC_PER_SEC;

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
  const gchar* old_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", nullptr, &old_owner, nullptr);
  if (old_owner != nullptr && *old_owner != '\0') *static_cast<bool*>(data) = true;
}

// The main context this thread's calls run on, kept for the thread's life: proxies a call made
// (the items it found) leave their last steps queued on it when freed, which the next call runs.
GMainContext* calls_context() {
  thread_local GMainContext* const context = g_main_context_new();
  return context;
}

// Runs one asynchronous libsecret call, `start(cancellable, callback, data)`, on the thread's
// calls context until it answers. A prompt is waited for until the service signals its end, which
// never comes once the connection to the bus has closed, nor once the service's owner has left
// the bus (libsecret then never ends the call): either cancels the call (dismissing its
// prompt), and a call still unanswered a while after is given up (null). `service_left` tells
// whether the service's owner left the bus meanwhile.
template <class Start>
GAsyncResult* run_watched(GDBusProxy* proxy, bool& service_left, Start&& start) {
  GDBusConnection* connection = g_dbus_proxy_get_connection(proxy);
  GMainContext* context = calls_context();
  g_main_context_push_thread_default(context);
  service_left = false;
  const guint owner_watch = g_dbus_connection_signal_subscribe(
      connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      g_dbus_proxy_get_name(proxy), G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &service_left, nullptr);
  GCancellable* cancellable = g_cancellable_new();
  auto answer = std::make_shared<Answer>();
  start(cancellable, take_answer, new std::shared_ptr<Answer>(answer));
  GSource* look = g_timeout_source_new(kClosedLookMs);
  g_source_set_callback(look, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(look, context);
  gint64 cancelled_at = 0;
  while (!answer->result) {
    g_main_context_iteration(context, TRUE);
    if (answer->result || !(service_left || g_dbus_connection_is_closed(connection))) continue;
    if (cancelled_at == 0) {
      cancelled_at = g_get_monotonic_time();
      g_cancellable_cancel(cancellable);
    } else if (g_get_monotonic_time() - cancelled_at > kGiveUpAfterCancelUs) {
      break;
    }
  }
  g_source_destroy(look);
  g_source_unref(look);
  g_dbus_connection_signal_unsubscribe(connection, owner_watch);
  g_main_context_pop_thread_default(context);
  g_object_unref(cancellable);
  return answer->result ? G_ASYNC_RESULT(g_object_ref(answer->result)) : nullptr;
}

// A watched call's value through its `finish(result, error)`; a call that failed or was given
// up on a closed connection fails as the bus gone, one that failed (cancelled, perhaps) or was
// given up after its service left as a service gone (asked once more of the name's next owner).
template <class Start, class Finish>
auto call_watched(gpointer proxy, GError** e, Start&& start, Finish&& finish) {
  bool service_left = false;
  GAsyncResult* result = run_watched(G_DBUS_PROXY(proxy), service_left, start);
  GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(proxy));
  decltype(finish(result, e)) value{};
  if (result) {
    value = finish(result, e);
    g_object_unref(result);
  }
  if ((!result || *e) && g_dbus_connection_is_closed(connection)) {
    g_clear_error(e);
    g_set_error_literal(e, bus_closed_domain(), 0, "the connection to the session bus closed");
  } else if (!result || (*e && service_left)) {
    g_clear_error(e);
    g_set_error_literal(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, "the Secret Service left the session bus");
  }
  return value;
}

struct ServiceOwner {
  SecretService* service = nullptr;
  ~ServiceOwner() {
    if (service) g_object_unref(service);
  }
};

// Runs `start(proxy, cancellable, callback, data)` and `finish(proxy, result, error)` on one
// proxy (the service or an item).
template <class Proxy, class Start, class Finish>
auto on_proxy(Proxy* proxy, GError** e, Start&& start, Finish&& finish) {
  return call_watched(
      proxy, e, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) { start(proxy, c, cb, data); },
      [&](GAsyncResult* r, GError** err) { return finish(proxy, r, err); });
}

// The same against the connected service.
template <class Start, class Finish>
auto on_service(GError** e, Start&& start, Finish&& finish) {
  ServiceOwner owner;
  owner.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, e);
  using Value = decltype(finish(owner.service, nullptr, e));
  if (!owner.service) return Value{};
  return on_proxy(owner.service, e, start, finish);
}

// The items of the entry in every keyring, as the service lists them, with `flags`.
GList* search_items(GHashTable* attributes, SecretSearchFlags flags, GError** e) {
  return on_service(
      e,
      [&](SecretService* service, GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_service_search(service, secret_service_schema(), attributes, flags, c, cb, data);
      },
      secret_service_search_finish);
}

// libsecret answers a lookup of an item it could not unlock (no prompt could be shown, or it
// was dismissed) as it answers one of no item, and a removal of it as done: whether a locked
// item matches tells the two apart. Searching unlocks nothing and shows no prompt.
std::optional<Failure> still_locked(GHashTable* attributes) {
  ErrorOwner err;
  GList* items = call_service(err, [&](GError** e) { return search_items(attributes, SECRET_SEARCH_ALL, e); });
  bool locked = false;
  for (GList* l = items; l != nullptr; l = l->next)
    locked = locked || (SECRET_IS_ITEM(l->data) && secret_item_get_locked(SECRET_ITEM(l->data)));
  g_list_free_full(items, g_object_unref);
  if (err.error) return failure_of(err.error);
  if (locked) return Failure{FailureKind::locked, std::string(kLockedText)};
  return std::nullopt;
}

struct ItemsOwner {
  GList* items = nullptr;
  ~ItemsOwner() { g_list_free_full(items, g_object_unref); }
};

// Every item of the entry in any keyring, oldest first (by creation, then as the service
// listed them), locked ones unlocked first (the service may prompt) and secrets loaded; fails
// as locked while any is still locked. An empty list: no such entry.
Outcome<std::vector<SecretItem*>> find_copies(GHashTable* attributes, ItemsOwner& owner) {
  ErrorOwner err;
  owner.items = call_service(err, [&](GError** e) {
    return search_items(attributes,
                        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), e);
  });
  if (err.error) return std::unexpected(failure_of(err.error));
  std::vector<SecretItem*> items;
  for (GList* l = owner.items; l != nullptr; l = l->next)
    if (SECRET_IS_ITEM(l->data)) items.push_back(SECRET_ITEM(l->data));
  std::stable_sort(items.begin(), items.end(),
                   [](SecretItem* a, SecretItem* b) { return secret_item_get_created(a) < secret_item_get_created(b); });
  for (SecretItem* item : items) {
    if (secret_item_get_locked(item)) return std::unexpected(Failure{FailureKind::locked, std::string(kLockedText)});
    if (SecretValue* loaded = secret_item_get_secret(item)) {
      secret_value_unref(loaded);
      continue;
    }
    if (!on_proxy(item, &err.error, secret_item_load_secret, secret_item_load_secret_finish) && err.error)
      return std::unexpected(failure_of(err.error));
  }
  return items;
}

// The copy that answers a read and takes a write: the one written last.
SecretItem* current_copy(const std::vector<SecretItem*>& items) {
  SecretItem* current = items.front();
  for (SecretItem* item : items)
    if (secret_item_get_modified(item) >= secret_item_get_modified(current)) current = item;
  return current;
}

Outcome<SecretBytes> value_of(SecretItem* item) {
  ValueOwner value;
  value.value = secret_item_get_secret(item);
  gsize length = 0;
  const gchar* bytes = value.value ? secret_value_get(value.value, &length) : nullptr;
  const std::string_view text(bytes ? bytes : "", bytes ? length : 0);
  if (find_utf8_error(text))
    return std::unexpected(Failure{FailureKind::bad_encoding, "the stored value is not valid UTF-8 text"});
  return utf8_to_utf16le(text);
}

class SecretServiceBackend final : public Backend {
 public:
  Outcome<SecretBytes> read(const EntryKey& key) override {
    AttributesOwner attributes(key);
    ItemsOwner owner;
    auto items = find_copies(attributes.table, owner);
    if (!items) return std::unexpected(std::move(items.error()));
    if (items->empty()) return std::unexpected(no_entry_failure());
    return value_of(current_copy(*items));
  }

  Outcome<std::vector<SecretBytes>> read_copies(const EntryKey& key) override {
    AttributesOwner attributes(key);
    ItemsOwner owner;
    auto items = find_copies(attributes.table, owner);
    if (!items) return std::unexpected(std::move(items.error()));
    if (items->empty()) return std::unexpected(no_entry_failure());
    std::vector<SecretBytes> copies;
    for (SecretItem* item : *items) {
      auto value = value_of(item);
      if (!value) return std::unexpected(std::move(value.error()));
      copies.push_back(std::move(*value));
    }
    return copies;
  }

  // An existing entry's item takes the value where it lives, and its other copies (left by
  // writes that went to whichever keyring was the default) are deleted; only a new entry is
  // created, in the default keyring.
  Outcome<void> write(const EntryKey& key, std::span<const std::uint8_t> utf16le) override {
    auto text = utf16le_to_utf8(utf16le);
    if (!text) return std::unexpected(std::move(text.error()));
    SecretBytes utf8{std::string_view(*text)};
    secure_wipe(text->data(), text->size());
    AttributesOwner attributes(key);
    ItemsOwner owner;
    auto items = find_copies(attributes.table, owner);
    if (!items) return std::unexpected(std::move(items.error()));
    ErrorOwner err;
    ValueOwner value;
    value.value = secret_value_new(reinterpret_cast<const gchar*>(utf8.data()), static_cast<gssize>(utf8.size()),
                                   "text/plain");
    if (items->empty()) {
      const gboolean stored = call_service(err, [&](GError** e) {
        return on_service(
            e,
            [&](SecretService* service, GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
              secret_service_store(service, secret_service_schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                   key.target.c_str(), value.value, c, cb, data);
            },
            secret_service_store_finish);
      });
      if (err.error) return std::unexpected(failure_of(err.error));
      if (!stored) return std::unexpected(Failure{FailureKind::platform, "Secret Service failure: the item was not stored"});
      return {};
    }
    SecretItem* current = current_copy(*items);
    const auto set_secret = [&](SecretItem* item, GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_item_set_secret(item, value.value, c, cb, data);
    };
    if (!on_proxy(current, &err.error, set_secret, secret_item_set_secret_finish) || err.error)
      return std::unexpected(err.error ? failure_of(err.error)
                                       : Failure{FailureKind::platform, "Secret Service failure: the item was not stored"});
    // A copy that stays (its deletion failed) is older than the one just written, so it
    // answers no read.
    for (SecretItem* item : *items) {
      if (item == current) continue;
      ErrorOwner ignored;
      on_proxy(item, &ignored.error, secret_item_delete, secret_item_delete_finish);
    }
    return {};
  }

  // Removes every item of the entry; none at all (or only locked ones) answers FALSE without
  // an error.
  Outcome<void> remove(const EntryKey& key) override {
    AttributesOwner attributes(key);
    ErrorOwner err;
    const auto clear_one = [&](GError** e) {
      return on_service(
          e,
          [&](SecretService* service, GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_service_clear(service, secret_service_schema(), attributes.table, c, cb, data);
          },
          secret_service_clear_finish);
    };
    while (call_service(err, clear_one)) {
    }
    if (err.error) return std::unexpected(failure_of(err.error));
    if (auto locked = still_locked(attributes.table)) return std::unexpected(std::move(*locked));
    return {};
  }
};

}  // namespace

std::unique_ptr<Backend> make_secret_service_backend() { return std::make_unique<SecretServiceBackend>(); }

}  // namespace corvane::credstore
