/*
 * Checks the frame format and its limits without a real pipe: a frame is a four-byte little-endian
 * length followed by that many bytes of body. Reading tests queue the bytes and failures a stream
 * will give, call read_frame or receive_value, and compare the body or the error. Writing tests
 * compare the bytes the stream gathered, some after scripting how much it takes at a time. The
 * call and byte counters show what an equal result would hide, such as a refusal that had already
 * touched the stream.
 */
#include "kc/ipc/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace kc::ipc {
namespace {

// A stream that plays a script: each read step hands out at most the given
// bytes (or fails, or ends the stream); each write step accepts at most a
// count of bytes (or fails). Past the script, reads end the stream and
// writes take everything.
class ScriptedStream final : public ByteStream {
public:
  struct Step {
    std::string bytes;              // reads: the bytes on offer
    std::size_t accept = SIZE_MAX;  // writes: how many bytes to take
    std::optional<IoError> error;   // either: fail instead
  };
  std::deque<Step> reads, writes;
  std::string written;
  std::size_t bytes_read = 0;
  int read_calls = 0, write_calls = 0;
  // The most room a read was given beyond what had come before it.
  std::size_t widest_ahead = 0;

  static Step chunk(std::string bytes) { return {std::move(bytes), 0, std::nullopt}; }
  static Step accept(std::size_t n) { return {{}, n, std::nullopt}; }
  static Step fail(IoError e) { return {{}, 0, std::move(e)}; }
  void offer(std::string bytes) { reads.push_back(chunk(std::move(bytes))); }

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    ++read_calls;
    // The sizes are compared before subtracting, as the unsigned difference would wrap once more
    // has come than the buffer holds. bytes_read includes the length bytes: a 4096-byte buffer
    // offered right after them counts as 4092 ahead.
    widest_ahead = std::max(widest_ahead, buffer.size() > bytes_read ? buffer.size() - bytes_read : 0);
    if (reads.empty()) return 0;
    Step& step = reads.front();
    if (step.error) {
      // Copied out first: step refers into the queue, and pop_front destroys what it refers to.
      IoError e = *step.error;
      reads.pop_front();
      return std::unexpected(e);
    }
    const std::size_t n = std::min(buffer.size(), step.bytes.size());
    std::copy_n(step.bytes.begin(), n, buffer.begin());
    step.bytes.erase(0, n);
    bytes_read += n;
    // A chunk larger than the buffer stays in front with its rest, so one chunk holding a whole
    // frame serves the read of the length and then those of the body.
    if (step.bytes.empty()) reads.pop_front();
    return n;
  }

  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    ++write_calls;
    std::size_t n = bytes.size();
    if (!writes.empty()) {
      Step step = writes.front();
      writes.pop_front();
      if (step.error) return std::unexpected(*step.error);
      n = std::min(n, step.accept);
    }
    written.append(reinterpret_cast<const char*>(bytes.data()), n);
    return n;
  }
};

std::string le32(std::uint32_t n) {
  // Shifts fix the byte order whatever the machine's own is: 0x00100001 gives 01 00 10 00. The
  // braces list single characters, so zero bytes stay in the string.
  return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                     static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
}

constexpr std::string_view kHello = R"({"type":"hello","data":{"protocol_version":2}})";

TEST(Frame, HelloFrameBytes) {
  ScriptedStream s;
  ASSERT_TRUE(write_frame(s, kHello).has_value());
  // 0x2E is 46, the length of kHello. The explicit count of 4 keeps the three zero bytes, at which
  // a plain literal would end.
  EXPECT_EQ(s.written, std::string("\x2E\0\0\0", 4) + std::string(kHello));
  EXPECT_EQ(s.write_calls, 2);

  ScriptedStream r;
  r.offer(s.written);
  auto body = read_frame(r);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, kHello);
}

// The one-write form puts the same bytes on the pipe and keeps the limit.
TEST(Frame, FramedBufferGoesOutInOneWrite) {
  const std::vector<std::size_t> sizes = {0, kHello.size(), MAX_FRAME_BYTES, MAX_FRAME_BYTES + 1};
  for (const std::size_t n : sizes) {
    const std::string body = n == kHello.size() ? std::string(kHello) : std::string(n, ' ');
    ScriptedStream two, one;
    const auto expected = write_frame(two, body);
    // The header's room is filled with 0xFF so that a length write_framed failed to put there
    // would show up against the bytes of write_frame.
    std::string frame(FRAME_HEADER_BYTES, '\xFF');
    frame += body;
    const auto got = write_framed(one, frame);
    EXPECT_EQ(got, expected) << n;
    EXPECT_EQ(one.written, two.written) << n;
    EXPECT_EQ(one.write_calls, n > MAX_FRAME_BYTES ? 0 : 1) << n;
  }
}

TEST(Frame, ReadsAcrossChunksAndInterruptions) {
  ScriptedStream s;
  const std::string frame = le32(5) + "hello" + le32(0);
  for (const char c : frame) s.offer(std::string(1, c));
  // The interruption falls between the second and third length bytes; the read has to go on with
  // the two it holds. Starting over would take the wrong four bytes for the length.
  s.reads.insert(s.reads.begin() + 2, ScriptedStream::fail(IoError::interrupted()));
  auto first = read_frame(s);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(*first, "hello");
  auto empty = read_frame(s);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
}

TEST(Frame, LengthLimitOnReading) {
  ScriptedStream at_limit;
  at_limit.offer(le32(MAX_FRAME_BYTES) + std::string(MAX_FRAME_BYTES, 'x'));
  auto body = read_frame(at_limit);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->size(), MAX_FRAME_BYTES);

  ScriptedStream over;
  over.offer(le32(MAX_FRAME_BYTES + 1) + "body");
  auto refused = read_frame(over);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), WireError::Kind::TooLarge);
  EXPECT_EQ(refused.error().size(), 1048577u);
  EXPECT_EQ(refused.error().text(), "frame of 1048577 bytes exceeds the 1048576 byte limit");
  EXPECT_EQ(refused.error().source_text(), "");
  EXPECT_EQ(over.bytes_read, 4u);  // not a byte of the body

  ScriptedStream huge;
  huge.offer(le32(0xFFFFFFFF));
  EXPECT_EQ(read_frame(huge).error().size(), 0xFFFFFFFFu);
}

// A peer that announces a frame pays for the bytes it sends, not for the
// length it announced: the body's buffer is never far ahead of them, and a
// frame at the limit still arrives whole.
TEST(Frame, TheBodysBufferGrowsWithTheBytesThatCome) {
  struct Case {
    std::uint32_t announced;
    std::size_t sent;
  };
  // Short deliveries must give end of stream, full ones must come back whole. 4096 and 4097 lie on
  // either side of the bound checked below, and 0 needs no body at all.
  const Case cases[] = {{MAX_FRAME_BYTES, 0},
                        {MAX_FRAME_BYTES, 10},
                        {MAX_FRAME_BYTES, 5000},
                        {MAX_FRAME_BYTES, 300'000},
                        {MAX_FRAME_BYTES, MAX_FRAME_BYTES},
                        {10, 10},
                        {4096, 4096},
                        {4097, 4097},
                        {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.announced) + " announced, " + std::to_string(c.sent) + " sent");
    ScriptedStream s;
    s.offer(le32(c.announced));
    // In pieces, as a pipe hands them out.
    for (std::size_t at = 0; at < c.sent; at += 1000)
      s.offer(std::string(std::min<std::size_t>(1000, c.sent - at), 'x'));
    auto body = read_frame(s);
    EXPECT_LE(s.widest_ahead, 4096u);
    if (c.sent < c.announced) {
      ASSERT_FALSE(body.has_value());
      EXPECT_TRUE(body.error().is_end_of_stream());
      continue;
    }
    ASSERT_TRUE(body.has_value()) << body.error().text();
    EXPECT_EQ(*body, std::string(c.sent, 'x'));
  }
}

TEST(Frame, LengthLimitOnWriting) {
  ScriptedStream s;
  const std::string at_limit(MAX_FRAME_BYTES, ' ');
  ASSERT_TRUE(write_frame(s, at_limit).has_value());
  EXPECT_EQ(s.written.size(), 4 + MAX_FRAME_BYTES);

  ScriptedStream t;
  auto refused = write_frame(t, std::string(MAX_FRAME_BYTES + 1, ' '));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), WireError::Kind::TooLarge);
  EXPECT_EQ(refused.error().size(), 1048577u);
  // Refused before the length goes out, so the stream still stands at a frame boundary.
  EXPECT_EQ(t.write_calls, 0);
}

TEST(Frame, StreamEndingEarlyIsEndOfStream) {
  struct Case {
    const char* what;
    std::vector<ScriptedStream::Step> script;
  };
  using S = ScriptedStream;
  // On a read these two system errors mean that the peer has gone, so they must come out the same
  // as a plain end, without their code or text.
  const IoError broken = IoError::os(109, "The pipe has been ended.");
  const IoError no_data = IoError::os(232, "The pipe is being closed.");
  // Each script stops short of a full frame: "abc" leaves four of the seven announced bytes
  // missing. Ending before the first byte gives the same error as being cut off inside a frame.
  const Case cases[] = {
      {"nothing at all", {}},
      {"two of the four length bytes", {S::chunk(le32(7).substr(0, 2))}},
      {"in the middle of the body", {S::chunk(le32(7) + "abc")}},
      {"broken pipe inside the length", {S::chunk("\x07"), S::fail(broken)}},
      {"broken pipe in the body", {S::chunk(le32(7) + "abc"), S::fail(broken)}},
      {"no data in the body", {S::chunk(le32(7) + "abc"), S::fail(no_data)}},
  };
  for (const auto& c : cases) {
    ScriptedStream s;
    s.reads.assign(c.script.begin(), c.script.end());
    auto r = read_frame(s);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_TRUE(r.error().is_end_of_stream()) << c.what;
    EXPECT_EQ(r.error().text(), "transport error: failed to fill whole buffer") << c.what;
    EXPECT_EQ(r.error().source_text(), "failed to fill whole buffer") << c.what;
  }
}

TEST(Frame, OtherFailuresCarryTheSystemError) {
  ScriptedStream s;
  s.reads.push_back(ScriptedStream::fail(IoError::os(5, "Access is denied.")));
  auto r = read_frame(s);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().is_end_of_stream());
  EXPECT_EQ(r.error().text(), "transport error: Access is denied. (os error 5)");

  ScriptedStream w;
  // The code that counts as end of stream on a read is a failure to report on a write.
  w.writes.push_back(ScriptedStream::fail(IoError::os(232, "The pipe is being closed.")));
  auto e = write_frame(w, "{}");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().text(), "transport error: The pipe is being closed. (os error 232)");
}

TEST(Frame, WritesRepeatUntilEverythingIsOut) {
  ScriptedStream s;
  using S = ScriptedStream;
  // The four length bytes go out as 1, an interruption, 2, and then 1, as only one is left for the
  // step that would take 3. With the script used up, the body goes out whole.
  s.writes = {S::accept(1), S::fail(IoError::interrupted()), S::accept(2), S::accept(3)};
  ASSERT_TRUE(write_frame(s, "hello").has_value());
  EXPECT_EQ(s.written, le32(5) + "hello");

  ScriptedStream zero;
  // The length is taken, then the body makes no progress. Zero bytes accepted has to be an error,
  // since repeating the write might never end.
  zero.writes = {S::accept(4), S::accept(0)};
  auto r = write_frame(zero, "hello");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "transport error: failed to write whole buffer");
  EXPECT_FALSE(r.error().is_end_of_stream());
}

TEST(Frame, BodiesThatDoNotDecodeAreCodecErrors) {
  struct Case {
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"", "malformed message: EOF while parsing a value at line 1 column 0"},
      {"  \r\n \n", "malformed message: EOF while parsing a value at line 3 column 0"},
      {"{\"type\":\"snapshot\"}x", "malformed message: trailing characters at line 1 column 20"},
  };
  for (const auto& c : cases) {
    ScriptedStream s;
    s.offer(le32(static_cast<std::uint32_t>(c.body.size())) + c.body);
    auto r = receive_value<json::Value>(s);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().kind(), WireError::Kind::Codec);
    EXPECT_EQ(r.error().text(), c.text);
  }
  ScriptedStream ok;
  // 19 bytes of JSON and a line ending make 21; white space after the value does not count as
  // trailing characters.
  ok.offer(le32(21) + "{\"type\":\"snapshot\"}\r\n");
  EXPECT_TRUE(receive_value<json::Value>(ok).has_value());
}

TEST(Frame, SendsValuesAsCompactJson) {
  ScriptedStream s;
  const json::Value hello(json::Object{{"type", "hello"}, {"data", json::Object{{"protocol_version", 2}}}});
  ASSERT_TRUE(send_value(s, hello).has_value());
  EXPECT_EQ(s.written, le32(46) + std::string(kHello));
}

}  // namespace
}  // namespace kc::ipc
