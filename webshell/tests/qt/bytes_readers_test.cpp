// The byte socket's readers without a socket or a web engine: the frames, the text operations on
// the uploads, and the head that asks for the upgrade.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "bytes_fixture.h"
#include "bytes_fuzz_exchange.h"
#include "file_size_limit_posix.h"
#include "qt/bytes_head.h"
#include "qt/bytes_session.h"

namespace webshell::qt {
namespace {

using testing::KeptOutput;
using testing::page_frame;
using testing::page_frame_head;
using testing::PieceSource;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

QByteArray text_frame(const Json& message) {
  return page_frame(frame::text, QByteArray::fromStdString(message.dump()));
}

// Runs `bytes` through a fresh exchange, `step` bytes arriving at a time.
struct Exchange {
  explicit Exchange(std::uint64_t held_limit = Uploads::max_held, Uploads::DiskStager stager = {})
      : session(std::move(stager), held_limit) {}
  ByteSession session;
  KeptOutput out;

  void run(const QByteArray& bytes, std::size_t step = 0) {
    PieceSource source(bytes, step);
    testing::feed(session, source, out, [this] { ASSERT_TRUE(testing::within_bounds(session)); });
  }
  // The reason of the refusal that ended the exchange, or "" while it goes on.
  std::string refusal() const {
    if (!session.ended()) return "";
    const auto [code, reason] = out.close();
    EXPECT_EQ(code, frame::policy_violated);
    return reason.toStdString();
  }
};

// ---- frames ------------------------------------------------------------------------------------

TEST(BytesFrames, LengthsNearTheTopAreRefusedBeforeAnyPayload) {
  const QByteArray open = text_frame({{"op", "open"}, {"upload", 1}});
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"binary 2^63", open + page_frame_head(0x82, std::uint64_t{1} << 63), "a frame's length has its top bit clear"},
      {"binary 2^64 - 1", open + page_frame_head(0x82, kTop), "a frame's length has its top bit clear"},
      {"text 2^63 - 1", page_frame_head(0x81, (std::uint64_t{1} << 63) - 1), "message too long"},
      {"text 2^64 - 1", page_frame_head(0x81, kTop), "a frame's length has its top bit clear"},
      // Five bytes gathered, then a continuation whose length added to them would wrap to 4.
      {"continuation 2^64 - 1", page_frame(frame::text, "{\"op\"", false) + page_frame_head(0x80, kTop),
       "a frame's length has its top bit clear"},
      {"continuation 2^64 - 5", page_frame(frame::text, "{\"op\"", false) + page_frame_head(0x80, kTop - 4),
       "a frame's length has its top bit clear"},
      {"continuation one past the text bound",
       page_frame(frame::text, "{\"op\"", false) + page_frame_head(0x80, FrameReader::max_text - 4), "message too long"},
      {"control frame of 126", page_frame(frame::ping, QByteArray(126, 'p')), "a control frame is short and whole"},
      {"bytes before any upload", page_frame(frame::binary, "abc"), "bytes outside an upload"},
      {"unmasked", QByteArray("\x82\x03" "abc", 5), "a page's frames are masked"},
      {"extension bit", page_frame(0x40 | frame::binary, "abc"), "no extension was agreed"},
      {"continuation first", page_frame(frame::continuation, "abc"), "a continuation without a message"},
      {"message inside a message", page_frame(frame::text, "{", false) + page_frame(frame::text, "}"),
       "a message inside a message"},
      {"unknown opcode", page_frame(0x3, "abc"), "unknown frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange exchange;
    exchange.run(c.bytes + QByteArray(64, 'x'));
    EXPECT_EQ(exchange.refusal(), c.reason);
    EXPECT_EQ(exchange.out.ends, 1);
    EXPECT_EQ(exchange.session.uploads().open_count(), 0u);
  }
}

TEST(BytesFrames, TheTextBoundHoldsExactly) {
  // Gathered over three frames to exactly the bound: read whole, then refused as no object.
  const std::uint64_t rest = FrameReader::max_text - 2;
  Exchange exchange;
  exchange.run(page_frame(frame::text, "[", false) + page_frame(frame::continuation, QByteArray(rest, ' '), false) +
               page_frame(frame::continuation, "]"));
  EXPECT_EQ(exchange.refusal(), "unreadable message");
}

TEST(BytesFrames, MessagesArriveTheSameInAnyPieces) {
  // A body in three fragments with a ping among them, then its commit split in two frames.
  QByteArray body;
  for (int i = 0; i < 3000; ++i) body.append(static_cast<char>((i * 31 + 7) & 255));
  const QByteArray commit =
      QByteArray::fromStdString(Json({{"op", "commit"}, {"upload", 4}, {"size", body.size()}, {"call", 9},
                                      {"cmd", "write"}, {"args", {{"path", "/a"}}}}).dump());
  const QByteArray bytes = text_frame({{"op", "open"}, {"upload", 4}, {"size", 10}}) +
                           page_frame(frame::binary, body.left(1000), false, 0x01020304) +
                           page_frame(frame::ping, "hi") +
                           page_frame(frame::continuation, body.mid(1000, 1500), false, 0xA0B0C0D0) +
                           page_frame(frame::continuation, body.mid(2500), true, 0) +
                           page_frame(frame::text, commit.left(7), false) +
                           page_frame(frame::continuation, commit.mid(7));
  for (const std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{13}}) {
    SCOPED_TRACE(step);
    Exchange exchange;
    exchange.run(bytes, step);
    EXPECT_FALSE(exchange.session.ended());
    ASSERT_EQ(exchange.out.forwarded.size(), 1u);
    const testing::Forwarded& call = exchange.out.forwarded[0];
    EXPECT_EQ(call.cmd, "write");
    EXPECT_EQ(call.args, (Json{{"path", "/a"}}));
    EXPECT_EQ(call.call, 9u);
    ASSERT_TRUE(std::holds_alternative<HeldBytes>(call.bytes));
    const Bytes& held = *std::get<HeldBytes>(call.bytes);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(held.data()), static_cast<qsizetype>(held.size())), body);
    ASSERT_EQ(exchange.out.sent.size(), 1u);
    EXPECT_EQ(exchange.out.sent[0], encode_frame(frame::pong, "hi"));
    exchange.session.answer(9, Outcome::success(), exchange.out);
    EXPECT_EQ(exchange.session.uploads().held(), 0u);
  }
}

TEST(BytesFrames, CloseIsAnsweredWithThePagesCode) {
  Exchange exchange;
  exchange.run(page_frame(frame::close, QByteArray("\x03\xE8" "bye", 5)) + text_frame({{"op", "open"}}));
  EXPECT_TRUE(exchange.session.ended());
  ASSERT_EQ(exchange.out.sent.size(), 1u);
  EXPECT_EQ(exchange.out.sent[0], encode_frame(frame::close, QByteArray("\x03\xE8", 2)));
}

// ---- text operations -----------------------------------------------------------------------------

TEST(BytesUploads, SizeHintsTogetherStayWithinTheBound) {
  // Two hints of 1.5 GiB: the second gets what the first left, and the bytes after them too.
  Exchange exchange;
  const std::uint64_t hint = kGiB + kGiB / 2;
  exchange.run(text_frame({{"op", "open"}, {"upload", 1}, {"size", hint}}) +
               text_frame({{"op", "open"}, {"upload", 2}, {"size", hint}}));
  ASSERT_FALSE(exchange.session.ended()) << exchange.refusal();
  EXPECT_EQ(exchange.session.uploads().held(), Uploads::max_held);
  exchange.run(page_frame(frame::binary, "x"));
  EXPECT_EQ(exchange.refusal(), "");  // within upload 2's own reservation
  // A third upload finds no room: it fails alone (see below).
  exchange.run(text_frame({{"op", "open"}, {"upload", 3}}) + page_frame(frame::binary, "y"));
  EXPECT_EQ(exchange.refusal(), "");
  EXPECT_EQ(exchange.out.sent.size(), 1u);
  EXPECT_EQ(exchange.session.uploads().held(), Uploads::max_held);
}

TEST(BytesUploads, BytesBeforeAHintCountAgainstIt) {
  // Held bytes first, the hint after: in either order the sum stays under the bound.
  Exchange exchange;
  exchange.run(text_frame({{"op", "open"}, {"upload", 1}}) + page_frame(frame::binary, QByteArray(1000, 'a')) +
               text_frame({{"op", "open"}, {"upload", 2}, {"size", kTop}}));
  ASSERT_FALSE(exchange.session.ended()) << exchange.refusal();
  EXPECT_EQ(exchange.session.uploads().held(), Uploads::max_held);
  // Dropping upload 1 frees its share for upload 2's bytes beyond its own reservation.
  exchange.run(text_frame({{"op", "drop"}, {"upload", 1}}) + text_frame({{"op", "to"}, {"upload", 2}}));
  EXPECT_LT(exchange.session.uploads().held(), Uploads::max_held);
  EXPECT_EQ(exchange.session.uploads().open_count(), 1u);
}

TEST(BytesUploads, FieldsOfTheWrongTypeAreRefused) {
  const Json wrong_types[] = {nullptr, true, 7, -7, 1.5, Json::array({"open"}), Json::object({{"op", "open"}})};
  for (const Json& op : wrong_types) {
    SCOPED_TRACE(op.dump());
    Exchange exchange;
    exchange.run(text_frame({{"op", op}, {"upload", 1}}));
    EXPECT_EQ(exchange.refusal(), "an operation is required");
  }
  struct Case {
    const char* name;
    Json message;
    const char* reason;
  };
  const Case cases[] = {
      {"no op", {{"upload", 1}}, "an operation is required"},
      {"upload as text", {{"op", "open"}, {"upload", "1"}}, "an upload id is required"},
      {"negative upload", {{"op", "open"}, {"upload", -1}}, "an upload id is required"},
      {"fractional upload", {{"op", "open"}, {"upload", 1.5}}, "an upload id is required"},
      {"unknown op", {{"op", "append"}, {"upload", 1}}, "unknown operation"},
      {"commit with size as text", {{"op", "commit"}, {"upload", 1}, {"size", "0"}, {"call", 1}, {"cmd", "c"}, {"args", Json::object()}},
       "a commit needs call, cmd, args and size"},
      {"commit with args as array", {{"op", "commit"}, {"upload", 1}, {"size", 0}, {"call", 1}, {"cmd", "c"}, {"args", Json::array()}},
       "a commit needs call, cmd, args and size"},
      {"commit with cmd as number", {{"op", "commit"}, {"upload", 1}, {"size", 0}, {"call", 1}, {"cmd", 3}, {"args", Json::object()}},
       "a commit needs call, cmd, args and size"},
      {"commit with empty cmd", {{"op", "commit"}, {"upload", 1}, {"size", 0}, {"call", 1}, {"cmd", ""}, {"args", Json::object()}},
       "a commit needs call, cmd, args and size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange exchange;
    exchange.run(text_frame({{"op", "open"}, {"upload", 1}, {"size", "big"}, {"near", 5}}) + text_frame(c.message));
    EXPECT_EQ(exchange.refusal(), c.reason);
  }
}

TEST(BytesUploads, TextThatIsNotAnObjectIsRefused) {
  const QByteArray texts[] = {"", "[]", "\"open\"", "{\"op\":", "{\"op\":\"open\",\"upload\":1e999}",
                              QByteArray(200, '[') + QByteArray(200, ']'), "{\"op\":\"open\",\"upload\":1}\xff"};
  for (const QByteArray& text : texts) {
    SCOPED_TRACE(text.left(40).toStdString());
    Exchange exchange;
    exchange.run(page_frame(frame::text, text));
    EXPECT_EQ(exchange.refusal(), "unreadable message");
  }
}

TEST(BytesUploads, ACommitThatCountsOtherBytesIsAnsweredNotForwarded) {
  Exchange exchange;
  exchange.run(text_frame({{"op", "open"}, {"upload", 2}}) + page_frame(frame::binary, "abc") +
               text_frame({{"op", "commit"}, {"upload", 2}, {"size", 5}, {"call", 7}, {"cmd", "c"}, {"args", Json::object()}}) +
               text_frame({{"op", "to"}, {"upload", 2}}));
  ASSERT_EQ(exchange.out.sent.size(), 2u);
  EXPECT_EQ(exchange.out.sent[0],
            encode_frame(frame::text, R"({"call":7,"ok":false,"value":"byte transfer incomplete: 3 of 5 bytes arrived"})"));
  EXPECT_TRUE(exchange.out.forwarded.empty());
  EXPECT_EQ(exchange.refusal(), "no such upload");  // a commit lets its upload go either way
}

// An upload with more bytes than memory may hold fails alone: the page is told at once, why, and
// its further bytes are let go while the socket serves on; its commit is answered with the reason.
TEST(BytesUploads, AnUploadPastTheMemoryBoundFailsAloneAndSaysWhy) {
  const std::string reason =
      "byte transfer refused: too many bytes held (a body kept in memory may take at most 1024 bytes)";
  const QByteArray told = encode_frame(
      frame::text, QByteArray::fromStdString(Json({{"upload", 1}, {"ok", false}, {"value", reason}}).dump()));
  {
    // A frame that claims the most a frame may hold.
    Exchange exchange(1024);
    exchange.run(text_frame({{"op", "open"}, {"upload", 1}}) + page_frame_head(0x82, (std::uint64_t{1} << 63) - 1) +
                 QByteArray(64 * 1024, 'x'));
    EXPECT_EQ(exchange.refusal(), "");
    ASSERT_EQ(exchange.out.sent.size(), 1u);
    EXPECT_EQ(exchange.out.sent[0], told);
    EXPECT_EQ(exchange.session.uploads().held(), 0u);
  }
  for (const std::size_t step : {std::size_t{0}, std::size_t{7}}) {
    SCOPED_TRACE(step);
    Exchange exchange(1024);
    exchange.run(text_frame({{"op", "open"}, {"upload", 1}, {"size", 500}}) + page_frame(frame::binary, QByteArray(600, 'a')) +
                     page_frame(frame::binary, QByteArray(600, 'b')) + page_frame(frame::binary, QByteArray(5000, 'c')) +
                     text_frame({{"op", "open"}, {"upload", 2}}) + page_frame(frame::binary, "kept") +
                     text_frame({{"op", "commit"}, {"upload", 2}, {"size", 4}, {"call", 8}, {"cmd", "c"}, {"args", Json::object()}}) +
                     text_frame({{"op", "commit"}, {"upload", 1}, {"size", 6200}, {"call", 9}, {"cmd", "c"}, {"args", Json::object()}}),
                 step);
    EXPECT_EQ(exchange.refusal(), "");
    ASSERT_EQ(exchange.out.sent.size(), 2u);
    EXPECT_EQ(exchange.out.sent[0], told);
    EXPECT_EQ(exchange.out.sent[1],
              encode_frame(frame::text, QByteArray::fromStdString(Json({{"call", 9}, {"ok", false}, {"value", reason}}).dump())));
    ASSERT_EQ(exchange.out.forwarded.size(), 1u);
    EXPECT_EQ(*std::get<HeldBytes>(exchange.out.forwarded[0].bytes), (Bytes{'k', 'e', 'p', 't'}));
    // The bytes its call has count until the call is answered.
    EXPECT_EQ(exchange.session.uploads().open_count(), 1u);
    EXPECT_EQ(exchange.session.uploads().held(), exchange.session.uploads().held_in_buffers());
    exchange.session.answer(8, Outcome::success(), exchange.out);
    EXPECT_EQ(exchange.session.uploads().open_count(), 0u);
    EXPECT_EQ(exchange.session.uploads().held(), 0u);
  }
}

// Bytes are lent to their call, on the disk or in memory alike: a call that fails leaves them
// open under the same upload for another commit ("kept"), one that succeeds lets them go, and so
// does the page's drop.
TEST(BytesUploads, BytesAFailedCallLeftStayOpenForAnotherCommit) {
  std::filesystem::path folder;
  const FsScope& scope = testing::staging_scope(folder);
  Exchange exchange(Uploads::max_held, [&](const std::string&) { return detail::stage_in(scope, folder.string()); });
  const auto commit = [](int upload, int call, int size) {
    return text_frame({{"op", "commit"}, {"upload", upload}, {"size", size}, {"call", call}, {"cmd", "c"}, {"args", Json::object()}});
  };
  exchange.run(text_frame({{"op", "open"}, {"upload", 1}, {"near", "here"}}) + page_frame(frame::binary, "abc") + commit(1, 5, 3));
  ASSERT_EQ(exchange.out.forwarded.size(), 1u);
  const StagedBytes lent = std::get<StagedBytes>(exchange.out.forwarded[0].bytes);
  ASSERT_TRUE(lent);
  EXPECT_EQ(lent->size(), 3u);
  // While its call runs, the upload takes nothing more.
  exchange.session.answer(5, Outcome::failure("path already exists: /t"), exchange.out);
  EXPECT_EQ(exchange.out.sent.back(), encode_frame(frame::text, R"({"call":5,"kept":true,"ok":false,"value":"path already exists: /t"})"));
  EXPECT_EQ(exchange.session.uploads().open_count(), 1u);
  exchange.run(commit(1, 6, 3));
  ASSERT_EQ(exchange.out.forwarded.size(), 2u);
  EXPECT_EQ(std::get<StagedBytes>(exchange.out.forwarded[1].bytes), lent);
  exchange.session.answer(6, Outcome::success(), exchange.out);
  EXPECT_EQ(exchange.out.sent.back(), encode_frame(frame::text, R"({"call":6,"ok":true,"value":null})"));
  EXPECT_EQ(exchange.session.uploads().open_count(), 0u);

  // Held in memory (no "near"): the same, and the memory counts until the page lets it go.
  exchange.run(text_frame({{"op", "open"}, {"upload", 2}}) + page_frame(frame::binary, "de") + commit(2, 7, 2));
  ASSERT_EQ(exchange.out.forwarded.size(), 3u);
  const HeldBytes held = std::get<HeldBytes>(exchange.out.forwarded[2].bytes);
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, (Bytes{'d', 'e'}));
  exchange.session.answer(7, Outcome::failure("no"), exchange.out);
  EXPECT_EQ(exchange.out.sent.back(), encode_frame(frame::text, R"({"call":7,"kept":true,"ok":false,"value":"no"})"));
  EXPECT_EQ(exchange.session.uploads().open_count(), 1u);
  EXPECT_GE(exchange.session.uploads().held(), 2u);
  exchange.run(commit(2, 8, 2));
  ASSERT_EQ(exchange.out.forwarded.size(), 4u);
  EXPECT_EQ(std::get<HeldBytes>(exchange.out.forwarded[3].bytes), held);
  exchange.session.answer(8, Outcome::failure("again"), exchange.out);
  exchange.run(text_frame({{"op", "drop"}, {"upload", 2}}));
  EXPECT_EQ(exchange.session.uploads().open_count(), 0u);
  EXPECT_EQ(exchange.session.uploads().held(), 0u);
  EXPECT_EQ(exchange.refusal(), "");
}

// A disk that refuses a staged upload's bytes (here the file-size limit; a full disk alike) fails
// that upload at once with the system's reason: the page need not send the rest to learn it.
TEST(BytesUploads, AStagedUploadItsDiskRefusesFailsAtOnce) {
  std::filesystem::path folder;
  const FsScope& scope = testing::staging_scope(folder);
  Exchange exchange(Uploads::max_held, [&](const std::string&) { return detail::stage_in(scope, folder.string()); });
  std::size_t told = 0;
  {
    const test::FileSizeLimit limit(64 * 1024);
    exchange.run(text_frame({{"op", "open"}, {"upload", 1}, {"near", "/the/base"}}) + page_frame(frame::binary, QByteArray(48 * 1024, 'a')) +
                 page_frame(frame::binary, QByteArray(48 * 1024, 'b')));
    told = exchange.out.sent.size();
    exchange.run(page_frame(frame::binary, QByteArray(48 * 1024, 'c')) +
                 text_frame({{"op", "commit"}, {"upload", 1}, {"size", 3 * 48 * 1024}, {"call", 3}, {"cmd", "c"}, {"args", Json::object()}}));
  }
  const std::string reason = "failed to write /the/base: File too large (os error 27)";
  EXPECT_EQ(told, 1u) << "told as the bytes failed, before the rest came";
  ASSERT_EQ(exchange.out.sent.size(), 2u);
  EXPECT_EQ(exchange.out.sent[0],
            encode_frame(frame::text, QByteArray::fromStdString(Json({{"upload", 1}, {"ok", false}, {"value", reason}}).dump())));
  EXPECT_EQ(exchange.out.sent[1],
            encode_frame(frame::text, QByteArray::fromStdString(Json({{"call", 3}, {"ok", false}, {"value", reason}}).dump())));
  EXPECT_TRUE(exchange.out.forwarded.empty());
  EXPECT_EQ(exchange.refusal(), "");
}

// ---- the upgrade head ----------------------------------------------------------------------------

constexpr quint16 kPort = 4242;
const char kToken[] = "5ecret";

std::optional<std::string> owner(const QString& token) {
  return token == QLatin1String(kToken) ? std::optional<std::string>("page") : std::nullopt;
}

QByteArray upgrade_head(const QByteArray& first, const QByteArray& fields) {
  return first + "\r\nHost: 127.0.0.1:4242\r\nOrigin: webshell://localhost\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==" +
         fields;
}

TEST(BytesHead, UpgradeIsGrantedOnlyWithEveryCheckPassed) {
  const QByteArray get = "GET /bytes?token=5ecret HTTP/1.1";
  const HeadVerdict granted = check_head(upgrade_head(get, ""), kPort, owner);
  ASSERT_TRUE(std::holds_alternative<UpgradeRequest>(granted.request));
  EXPECT_TRUE(granted.origin_ok);
  EXPECT_EQ(std::get<UpgradeRequest>(granted.request).page, "page");
  EXPECT_EQ(std::get<UpgradeRequest>(granted.request).key, "dGhlIHNhbXBsZSBub25jZQ==");

  struct Case {
    const char* name;
    QByteArray head;
    int status;
    bool origin_ok;
  };
  const Case cases[] = {
      {"not HTTP/1", upgrade_head("GET /bytes?token=5ecret HTTP/2", ""), 400, false},
      {"a line without a colon", upgrade_head(get, "\r\nnonsense"), 400, false},
      {"foreign host", upgrade_head(get, "").replace("127.0.0.1:4242", "attacker.example:4242"), 421, true},
      {"host twice", upgrade_head(get, "\r\nHost: 127.0.0.1:4242"), 421, true},
      {"foreign origin", upgrade_head(get, "").replace("webshell://localhost", "http://example.com"), 403, false},
      {"origin twice", upgrade_head(get, "\r\norigin: webshell://localhost"), 403, false},
      {"no origin", upgrade_head(get, "").replace("Origin", "Referer"), 403, false},
      {"upgrade twice", upgrade_head(get, "\r\nUpgrade: websocket"), 405, true},
      {"not a GET", upgrade_head("PUT /bytes?token=5ecret HTTP/1.1", ""), 405, true},
      {"another path", upgrade_head("GET /other?token=5ecret HTTP/1.1", ""), 404, true},
      {"unknown token", upgrade_head("GET /bytes?token=guess HTTP/1.1", ""), 403, true},
      {"no token", upgrade_head("GET /bytes HTTP/1.1", ""), 403, true},
      {"version 12", upgrade_head(get, "").replace("Version: 13", "Version: 12"), 426, true},
      {"version twice", upgrade_head(get, "\r\nSec-WebSocket-Version: 13"), 426, true},
      {"short key", upgrade_head(get, "").replace("dGhlIHNhbXBsZSBub25jZQ==", "dGhl"), 400, true},
      {"key twice", upgrade_head(get, "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="), 400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeadVerdict verdict = check_head(c.head, kPort, owner);
    ASSERT_TRUE(std::holds_alternative<HeadRefusal>(verdict.request));
    EXPECT_EQ(std::get<HeadRefusal>(verdict.request).status, c.status) << std::get<HeadRefusal>(verdict.request).reason;
    EXPECT_EQ(verdict.origin_ok, c.origin_ok);
  }
}

TEST(BytesHead, CallsNeedACommandObjectArgsAndOneLength) {
  const auto post = [](const QByteArray& query, const QByteArray& fields) {
    return "POST /bytes?token=5ecret" + query + " HTTP/1.1\r\nHost: 127.0.0.1:4242\r\nOrigin: webshell://localhost" + fields;
  };
  const HeadVerdict taken = check_head(post("&cmd=c&args=%7B%22a%22%3A1%7D", "\r\nContent-Length: 3"), kPort, owner);
  ASSERT_TRUE(std::holds_alternative<PostRequest>(taken.request));
  const auto& call = std::get<PostRequest>(taken.request);
  EXPECT_EQ(call.page, "page");
  EXPECT_EQ(call.cmd, "c");
  EXPECT_EQ(call.args, (Json{{"a", 1}}));
  EXPECT_EQ(call.length, 3u);

  struct Case {
    const char* name;
    QByteArray head;
    int status;
  };
  const QByteArray deep = "&args=" + QByteArray(300, '[').toPercentEncoding() + QByteArray(300, ']').toPercentEncoding();
  const Case cases[] = {
      {"no cmd", post("", "\r\nContent-Length: 3"), 400},
      {"args an array", post("&cmd=c&args=%5B%5D", "\r\nContent-Length: 3"), 400},
      {"args unreadable", post("&cmd=c&args=%7B", "\r\nContent-Length: 3"), 400},
      {"args out of range", post("&cmd=c&args=%7B%22a%22%3A1e999%7D", "\r\nContent-Length: 3"), 400},
      {"args nested too deep", post("&cmd=c" + deep, "\r\nContent-Length: 3"), 400},
      {"chunked", post("&cmd=c", "\r\nTransfer-Encoding: chunked\r\nContent-Length: 3"), 411},
      {"no length", post("&cmd=c", ""), 411},
      {"length twice", post("&cmd=c", "\r\nContent-Length: 3\r\nContent-Length: 3"), 400},
      {"signed length", post("&cmd=c", "\r\nContent-Length: +3"), 400},
      {"length of 20 digits", post("&cmd=c", "\r\nContent-Length: 18446744073709551615"), 400},
      {"length past 2 GiB", post("&cmd=c", "\r\nContent-Length: 2147483649"), 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeadVerdict verdict = check_head(c.head, kPort, owner);
    ASSERT_TRUE(std::holds_alternative<HeadRefusal>(verdict.request));
    EXPECT_EQ(std::get<HeadRefusal>(verdict.request).status, c.status) << std::get<HeadRefusal>(verdict.request).reason;
  }
}

}  // namespace
}  // namespace webshell::qt
