// The byte socket's text operations, one message a line, framed here so that the fuzzer works on
// the JSON itself: a line "#n" is a binary frame whose head claims n bytes, up to 64 KiB of which
// follow ("#nL": the head in its 64-bit form), "!" a ping, "+text" the text in two fragments, any
// other line a text message. Property: as for the raw frames, whatever the operations and their order, with
// size hints and claimed lengths near every bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QList>

#include "bytes_fuzz_exchange.h"

using webshell::qt::frame::binary;
using webshell::qt::frame::continuation;
using webshell::qt::frame::ping;
using webshell::qt::frame::text;
using webshell::qt::testing::page_frame;
using webshell::qt::testing::page_frame_head;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QList<QByteArray> lines =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split('\n');
  QByteArray frames;
  for (const QByteArray& line : lines) {
    if (line.startsWith('#')) {
      const std::string digits = line.mid(1).toStdString();
      const std::uint64_t claimed = std::strtoull(digits.c_str(), nullptr, 10);
      frames += page_frame_head(0x80 | binary, claimed, line.endsWith('L'));
      frames += QByteArray(static_cast<qsizetype>(std::min<std::uint64_t>(claimed, 64 * 1024)), 'b');
    } else if (line == "!") {
      frames += page_frame(ping, "p");
    } else if (line.startsWith('+')) {
      const qsizetype half = line.size() / 2;
      frames += page_frame(text, line.mid(1, half), false) + page_frame(continuation, line.mid(1 + half));
    } else {
      frames += page_frame(text, line, true, 0);
    }
  }
  webshell::qt::testing::fuzz_exchange(frames, 0);
  return 0;
}
