// The byte socket's frames as a page sends them after the upgrade, raw: the first byte says how
// many bytes arrive at a time (0: all at once). Property: no exception; the uploads' memory and a
// message's gathered text stay within their bounds after every read; the exchange ends once, and
// nothing is sent after it.
#include <cstddef>
#include <cstdint>

#include "bytes_fuzz_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  webshell::qt::testing::fuzz_exchange(bytes, data[0]);
  return 0;
}
