#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ql {

// Names on the storage disk are bytes, as the watched disks hold them; the pages read and send
// JSON text, which holds only UTF-8. A name that is UTF-8 is listed as it stands, byte for byte.
// One that is not (a Latin-1 "caf\xe9.jpg" from an old disk) is listed in a form of its own that
// keeps every UTF-8 character of it as it stands and writes each other byte as "%" and two
// upper-case hex digits, and each "%" of the name as "%25": "caf%E9.jpg". A key made of such
// forms leads back to the very file, and a page that cannot write the original bytes restores it
// under the form's name.
//
// The form of a non-UTF-8 name is never itself such a name, and a name that is UTF-8 is never a
// form: it stands for itself first. Only where a folder holds both a name and another name whose
// form spells it (a file literally named "caf%E9.jpg" beside "caf\xe9.jpg") is the second one
// left unlisted, since its form would lead to the first.

bool is_utf8(std::string_view text);

// The text as it is listed: itself when it is UTF-8, else its form.
std::string listed_text(std::string_view bytes);

// The name that a listed form stands for; none for a text that is no form of a non-UTF-8 name.
std::optional<std::string> name_of_form(std::string_view listed);

}  // namespace ql
