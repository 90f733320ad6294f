// How this machine reads path texts. The pages hand us Windows paths ("D:\Restore") as well as
// the machine's own, and the two readings differ in what "\" is.
#pragma once

#include <string_view>

namespace webshell::detail {

// Whether the machine's own paths are Windows paths (drive letters, "\" between names).
bool windows_host();

// Whether a text is read in Windows form, with "\" a separator beside "/". On Windows every text
// is. Elsewhere "\" is an ordinary character of a name; only a text that begins with a drive
// ("D:") or two "\" (a network or verbatim prefix) is read in Windows form, since it names nothing
// on this machine and is only ever compared as text.
bool reads_as_windows_path(std::string_view text);

}  // namespace webshell::detail
