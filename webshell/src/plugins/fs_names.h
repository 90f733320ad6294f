// Names a disk cannot hold. Windows refuses some characters in a name, and some names it takes
// for something else: a ":" names a stream of another file ("a:b" writes into "a"), a "." or a
// blank at the end is dropped ("notes." becomes "notes"), and "CON" or "NUL.txt" name devices. A
// file of such a name would land elsewhere than asked, so the plug-in refuses it with a text that
// says what the disk refuses, before anything is made.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace webshell::detail {

// Why a Windows disk cannot hold `name` as the name of a file or folder: "the disk refuses the
// character ":" in the name "a:b"", and the like; none when it can. The same answers as the
// pages' own rule, from the same table of cases.
std::optional<std::string> windows_name_refusal(std::string_view name);

// The refusal of the first name of a path that this machine's disks cannot hold, checked before
// the path is looked up at all. None off Windows: there every name but "/" and NUL can be made,
// and the scope refuses a NUL.
std::optional<std::string> refused_name(std::string_view path);

}  // namespace webshell::detail
