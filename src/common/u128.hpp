/*
 * Defines u128 as the compiler's unsigned __int128; __extension__ silences pedantic warnings.
 */
#pragma once

namespace corvane {
__extension__ typedef unsigned __int128 u128;
}
