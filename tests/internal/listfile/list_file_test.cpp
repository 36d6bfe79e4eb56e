/*
 * Tests the saving and loading of list files, which are a list stream wrapped in a zlib layer.
 * Files are made either by SaveList or by hand, with zlib and libdeflate, so that writer and
 * reader are also judged by something other than each other. Decode runs the reader with its
 * one-go path on or off, and tests that use both settings expect the same list or error from each.
 * Further tests cover how a failed save leaves the folder, and sources that arrive in pieces or
 * over HTTP, where bad input has to be refused before the rest is taken.
 */
#include "internal/listfile/list_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <sys/stat.h>
#include <zlib.h>

#include <libdeflate.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "http_test_server.h"
#include "internal/listfile/list_codec.h"
#include "internal/listfile/list_coding.h"
#include "internal/listfile/list_deflate.h"
#include "internal/listfile/list_inflate.h"
#include "internal/listfile/list_inflate_testing.h"
#include "test_support.h"

namespace tf {
namespace {

using listcodec::CompressedList;
using listcodec::DecodeListFile;
using listcodec::EncodeListStream;
using listcodec::InflateOptions;
using listcodec::InflateStats;
using testing::ReadFile;
#ifndef _WIN32
using testing::ScopedUmask;
#endif
using testing::TempDir;
using testing::WriteFile;

// 32 hex digits, the length of an MD5 digest. The exact stream size checked in the first SaveList
// test depends on this length.
const std::string kHash = "0123456789abcdef0123456789abcdef";

// The list depends on n alone, so a test may call this again and compare with the result. The
// number i in each key keeps the keys distinct, which gives exactly n entries. Every 17th entry,
// beginning with i = 0, has an empty hash, and the size for i = 0 is -3, so empty hashes and a
// negative size go through the code as well.
FileList SampleList(int n) {
  FileList list;
  for (int i = 0; i < n; ++i) {
    char hash[33];
    // The unsigned factors make the products wrap modulo 2^32, so each part prints as exactly
    // eight digits and 33 bytes hold all four plus the terminator. For i = 1 the parts are
    // 9e3779b1, 00009e37, 5bd1e994 and 00000061.
    std::snprintf(hash, sizeof hash, "%08x%08x%08x%08x", i * 2654435761u, i * 40503u, i ^ 0x5bd1e995,
                  i * 97u);
    list["dir" + std::to_string(i % 13) + "/sub" + std::to_string(i % 7) + "/file" +
         std::to_string(i) + ".dat"] = {i % 17 ? std::string(hash) : "", int64_t{i} * 7919 - 3};
  }
  return list;
}

// Inflates as much of `compressed` as zlib can; *complete tells whether
// the stream ended properly.
std::string InflateSome(const std::string& compressed, bool* complete) {
  // The zeroed struct leaves the allocator fields null, which makes zlib use its own allocator.
  z_stream zs{};
  inflateInit(&zs);
  std::string out;
  char buf[1 << 16];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  int rc = Z_OK;
  // Ends at the stream's end, on a data error, or with Z_BUF_ERROR once the input is used up and
  // no more output can be made. A truncated stream therefore stops the loop too, and what it gave
  // up to the cut is kept.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_SYNC_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  *complete = rc == Z_STREAM_END;
  return out;
}

// The uncompressed content of a zlib stream (empty when it is no valid one).
std::string Inflate(const std::string& compressed) {
  bool complete = false;
  std::string out = InflateSome(compressed, &complete);
  // A valid stream of nothing also gives an empty string. A test that must tell the two apart
  // calls InflateSome and looks at its flag.
  return complete ? out : std::string();
}

// A zlib stream of `data` at `level`, with a flush of kind `flush` every
// `flush_every` bytes (0: none).
std::string Deflate(const std::string& data, int level, int flush = Z_NO_FLUSH,
                    size_t flush_every = 0) {
  z_stream zs{};
  deflateInit(&zs, level);
  std::string out;
  char buf[1 << 16];
  size_t pos = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // With 2500 bytes and flush_every 1000 the pieces are 1000, 1000 and 500 bytes. The last one
    // is sent with Z_FINISH instead of the flush. Empty data makes one piece of no bytes that is
    // the last at once, so the result is still a whole stream.
    const size_t n = flush_every ? std::min(flush_every, data.size() - pos) : data.size() - pos;
    const bool last = pos + n == data.size();
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
    zs.avail_in = static_cast<uInt>(n);
    const int mode = last ? Z_FINISH : (flush_every ? flush : Z_NO_FLUSH);
    // A full buffer may mean that more output is waiting, so deflate is called again with the same
    // mode until it leaves room. With Z_FINISH it must go on until the end of the stream is
    // reported, or the Adler-32 could be missing.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      rc = deflate(&zs, mode);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
    pos += n;
  }
  deflateEnd(&zs);
  return out;
}

// The two type definitions our writer sends, as one list-stream prefix:
// the stream of an empty list without its value message (04 FF 84 00 00).
std::string Definitions() {
  std::string stream = *listcodec::EncodeListStream(FileList{});
  // In those five bytes 04 is the length of the message, FF 84 the id of the list map, then come a
  // zero and the entry count, zero as well. If the encoding of an empty list changes its length,
  // this cut has to change with it.
  stream.resize(stream.size() - 5);
  return stream;
}

// Lets a test choose the reader's path and ask which one was taken: `used` is filled in from the
// reader's statistics, also when decoding fails. The false in CompressedList says that the source
// was not cut at the size limit.
Result<FileList> Decode(std::string bytes, bool whole_stream, bool* used = nullptr) {
  InflateOptions options;
  options.whole_stream_min = 1000;  // past the definitions: the value message
  options.allow_whole_stream = whole_stream;
  InflateStats stats;
  Result<FileList> list = DecodeListFile(CompressedList{std::move(bytes), false}, options, &stats);
  if (used != nullptr) *used = stats.used_whole_stream;
  return list;
}

// ---- the file's bytes --------------------------------------------------------

TEST(SaveList, WritesTheZlibLayerAroundTheExactListStream) {
  TempDir dir;
  const FileList list{{"a/b.txt", {kHash, 1234}}};
  ASSERT_TRUE(SaveList(list, dir / "checksums.nfo"));
  const std::string file = ReadFile(dir / "checksums.nfo");
  // Two header bytes and the 13 tail bytes below make 15. The check also keeps file.size() -
  // tail.size() from wrapping around.
  ASSERT_GT(file.size(), 15u);
  EXPECT_EQ(file.substr(0, 2), "\x78\x9C");
  // Sync flush, final empty stored block, Adler-32 (big-endian).
  const std::string stream = *EncodeListStream(list);
  // The checksum covers the uncompressed list stream, not the bytes in the file.
  const uint32_t adler = static_cast<uint32_t>(
      adler32(1, reinterpret_cast<const Bytef*>(stream.data()), static_cast<uInt>(stream.size())));
  // The length 9 must be given: built from the literal alone, the string would end at its first
  // zero byte. The shifts then put the highest byte of the checksum first.
  const std::string tail = std::string("\x00\x00\xFF\xFF\x01\x00\x00\xFF\xFF", 9) +
                           std::string{static_cast<char>(adler >> 24), static_cast<char>(adler >> 16),
                                       static_cast<char>(adler >> 8), static_cast<char>(adler)};
  EXPECT_EQ(file.substr(file.size() - tail.size()), tail);
  EXPECT_EQ(Inflate(file), stream);
  // A fixed number notices a change of the encoding that the round trip below would miss if writer
  // and reader changed together.
  EXPECT_EQ(stream.size(), 99u);

  auto back = LoadList(dir / "checksums.nfo");
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, list);
}

TEST(SaveList, EmptyListLoadsAsAnEmptyList) {
  TempDir dir;
  ASSERT_TRUE(SaveList({}, dir / "empty.nfo"));
  const std::string stream = Inflate(ReadFile(dir / "empty.nfo"));
  // A list without entries still has its value message, with a count of zero. This is not the same
  // as an empty file, which the reader refuses.
  EXPECT_EQ(stream.substr(stream.size() - 5), std::string("\x04\xFF\x84\x00\x00", 5));
  auto back = LoadList(dir / "empty.nfo");
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_TRUE(back->empty());
}

TEST(SaveList, LargeListIsOneValidStreamAcrossManyChunks) {
  TempDir dir;
  const FileList list = SampleList(20000);  // over a MB of list stream
  ASSERT_TRUE(SaveList(list, dir / "big.nfo"));
  const std::string file = ReadFile(dir / "big.nfo");
  EXPECT_EQ(file.substr(0, 2), "\x78\x9C");
  // zlib itself reads the file here and checks the Adler-32 at its end, so LoadList is not the
  // only judge of what SaveList wrote.
  const std::string stream = Inflate(file);
  ASSERT_FALSE(stream.empty()) << "not a valid zlib stream";
  auto decoded = listcodec::DecodeListStream(stream);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, list);
  auto back = LoadList(dir / "big.nfo");
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, list);
}

TEST(ParallelZlibWriter, AnyThreadCountChunkSizeAndHeadTimeGiveTheSameContent) {
  const std::string data = *EncodeListStream(SampleList(3000));
  // The writer takes the first 100 bytes separately and has to put them in front of the body,
  // however much of the body it was given before them.
  const std::string head = data.substr(0, 100);
  const std::string body = data.substr(100);
  for (unsigned threads : {1u, 2u, 5u}) {
    // A chunk of 999 bytes is smaller than one write of 7777, one of 40000 takes several writes to
    // fill, and 1 MiB holds the whole body.
    for (size_t chunk : {size_t{999}, size_t{40000}, size_t{1} << 20}) {
      // The head arrives before the body, in its middle, or at the end.
      for (size_t head_at : {size_t{0}, body.size() / 2, body.size()}) {
        std::string out;
        listcodec::ParallelZlibWriter writer(
            [&out](std::string_view b) -> Status {
              out += b;
              return {};
            },
            threads, chunk);
        // Uneven writes cross chunk borders.
        for (size_t pos = 0; pos < body.size(); pos += 7777) {
          if (head_at >= pos && head_at < pos + 7777) {
            ASSERT_TRUE(writer.SetHead(head));
          }
          ASSERT_TRUE(writer.Write(std::string_view(body).substr(pos, 7777)));
        }
        if (head_at == body.size()) {
          ASSERT_TRUE(writer.SetHead(head));
        }
        ASSERT_TRUE(writer.Finish());
        EXPECT_EQ(out.substr(0, 2), "\x78\x9C");
        EXPECT_EQ(Inflate(out), data) << threads << " threads, chunk " << chunk << ", head at "
                                      << head_at;
      }
    }
  }
}

// Raw deflate of `data`: libdeflate at `level`, or zlib when level < 0.
std::string RawDeflate(const std::string& data, int level) {
  // The sign picks the library: -6 means zlib at level 6, and -1 means level 1, not zlib's default
  // level. The window bits of -15 ask for raw deflate, with no zlib header and no Adler-32.
  if (level < 0) {
    z_stream zs{};
    deflateInit2(&zs, -level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The buffer is at least as large as deflateBound asks, so the single Z_FINISH call below can
    // write everything. total_out then gives the true length.
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
  }
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

TEST(EndWithSyncFlush, CompletedStreamsJoinIntoOne) {
  // Stored, fixed and dynamic blocks, one block or many, every number of
  // left-over bits at the end.
  std::mt19937 random(7);
  std::vector<std::string> pieces;
  // Each size gives three pieces: text that compresses, noise that hardly does, and a run of one
  // letter. Size 0 gives empty ones, whose deflate streams still hold a block.
  for (size_t size : {0, 1, 2, 3, 5, 17, 100, 1000, 5000, 70000, 300000}) {
    std::string text, noise;
    for (size_t i = 0; i < size; ++i) {
      // The literal has 17 characters, so its terminator is never picked.
      text.push_back("abcdefgh/0123.dat"[random() % 17]);
      noise.push_back(static_cast<char>(random()));
    }
    pieces.push_back(text);
    pieces.push_back(noise);
    pieces.push_back(std::string(size, 'z'));
  }
  std::set<unsigned> ends;  // low bits of the byte before the appended block
  for (int level : {0, 1, 6, 12, -1, -6, -9}) {
    std::string joined = "\x78\x9C";
    std::string plain;
    for (const std::string& piece : pieces) {
      // Each piece is a complete stream whose last block is marked final. Unless EndWithSyncFlush
      // takes that mark away, the joined stream would end after the first piece and the comparison
      // with `plain` would fail.
      std::string deflate = RawDeflate(piece, level);
      const std::string before = deflate;
      ASSERT_TRUE(listcodec::EndWithSyncFlush(&deflate)) << "level " << level << " size " << piece.size();
      EXPECT_TRUE(deflate.ends_with(std::string("\x00\x00\xFF\xFF", 4)));
      // Counts the bytes that were added. An empty stored block starts with three header bits and
      // is then padded to a whole byte, before 00 00 FF FF. If the last byte has three or more
      // bits free, the header fits there and four bytes are added; with two or fewer it needs
      // another byte, which makes five.
      ends.insert(static_cast<unsigned>(deflate.size() - before.size()));
      joined += deflate;
      plain += piece;
    }
    // None of the pieces is final any more, so an empty stored block with the final bit set closes
    // the stream. The Adler-32 of all pieces together follows, highest byte first.
    joined += std::string("\x01\x00\x00\xFF\xFF", 5);
    const uint32_t adler = static_cast<uint32_t>(
        adler32(1, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size())));
    for (int shift = 24; shift >= 0; shift -= 8) joined.push_back(static_cast<char>(adler >> shift));
    EXPECT_EQ(Inflate(joined), plain) << "level " << level;
  }
  // Both ways of appending the empty stored block were needed.
  EXPECT_EQ(ends, (std::set<unsigned>{4, 5}));
}

TEST(EndWithSyncFlush, RefusesWhatIsNoWholeStream) {
  const std::string whole = RawDeflate(std::string(5000, 'q') + "tail", 6);
  // Nothing at all, a stream that lacks its last byte, one with a byte too many, and a first block
  // of type 3, which deflate does not have.
  for (std::string bad : {std::string(), whole.substr(0, whole.size() - 1), whole + "x",
                          std::string("\xFF\xFF\xFF", 3)}) {
    EXPECT_FALSE(listcodec::EndWithSyncFlush(&bad));
  }
}

TEST(ParallelZlibWriter, EmptyStreamIsAValidZlibStream) {
  std::string out;
  listcodec::ParallelZlibWriter writer([&out](std::string_view b) -> Status {
    out += b;
    return {};
  });
  // Neither SetHead nor Write was called. The flag from InflateSome is needed because the content
  // is empty either way.
  ASSERT_TRUE(writer.Finish());
  bool complete = false;
  EXPECT_EQ(InflateSome(out, &complete), "");
  EXPECT_TRUE(complete);
}

TEST(ParallelZlibWriter, SinkFailureIsReportedAndStopsWriting) {
  // 3 MiB in chunks of 64 KiB make 48 chunks, so much is still to be written when the sink fails
  // on its second call.
  const std::string data(3 << 20, 'x');
  int calls = 0;
  listcodec::ParallelZlibWriter writer(
      [&calls](std::string_view) -> Status {
        if (++calls == 2) return Fail(ErrorCode::kIo, "disk full");
        return {};
      },
      2, 64 * 1024);
  // The failure may show in Write or only in Finish, so either may report it. Finish is called
  // only when Write gave no error.
  Status status = writer.Write(data);
  if (status) status = writer.Finish();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "disk full");
  EXPECT_EQ(calls, 2);
}

// The reader gives back the pages of the message as decoding goes; keys
// that are still to be stored must survive that, also when the list is
// many MB and a key comes again at its very end.
TEST(LoadList, LargeStreamWithAKeyRepeatedAtTheEndKeepsEveryKeyAndTheLaterEntry) {
  const FileList list = SampleList(120000);  // several MB of list stream
  // A copy, so the key does not depend on the list it came from.
  const std::string repeated(list.begin()->first);
  std::string value;
  // The message is put together by hand because a FileList can't hold a key twice. The count is
  // one above the list's size, 120001, for the repeated entry.
  listcodec::PutInt(&value, listfmt::kListMapId);
  value.push_back(0);
  listcodec::PutUint(&value, list.size() + 1);
  for (const auto& [key, entry] : list) listcodec::PutEntry(&value, key, entry);
  listcodec::PutEntry(&value, repeated, FileEntry{"", 42});
  std::string stream = Definitions();
  // The length goes in front of the message, so the message has to be complete before the stream
  // can be written.
  listcodec::PutUint(&stream, value.size());
  stream += value;
  ASSERT_GT(stream.size(), size_t{6} << 20);  // past the pages given back every 4 MB
  FileList expected = list;
  expected[repeated] = FileEntry{"", 42};
  for (const bool whole_stream : {true, false}) {
    SCOPED_TRACE(whole_stream);
    bool used = false;
    auto loaded = Decode(Deflate(stream, Z_DEFAULT_COMPRESSION), whole_stream, &used);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(used, whole_stream);
    EXPECT_EQ(*loaded, expected);
  }
}

// The list stream of `count` map entries made by `put`, whole.
std::string StreamOf(uint64_t count, const std::function<void(std::string*)>& put) {
  // `count` is written as given and not compared with what `put` appends, so the caller has to
  // keep the two in step.
  std::string value;
  listcodec::PutInt(&value, listfmt::kListMapId);
  value.push_back(0);
  listcodec::PutUint(&value, count);
  put(&value);
  std::string stream = Definitions();
  listcodec::PutUint(&stream, value.size());
  return stream + value;
}

std::string RandomBytes(size_t size) {
  // Seeded with the size, so the same size gives the same bytes on every run.
  std::mt19937_64 random(size);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// No OS path is longer than 32,767 bytes, so no key may be; keys of random
// bytes keep the stream from compressing, so only the key's length counts.
TEST(LoadList, KeyLongerThanAnyPathIsAListFileError) {
  // The longest key allowed, the shortest one refused, and one far beyond the limit.
  for (const size_t length : {size_t{32767}, size_t{32768}, size_t{1} << 20}) {
    SCOPED_TRACE(length);
    const std::string key = RandomBytes(length);
    const std::string stream =
        StreamOf(1, [&](std::string* out) { listcodec::PutEntry(out, key, FileEntry{kHash, 1}); });
    auto loaded = Decode(Deflate(stream, Z_DEFAULT_COMPRESSION), true);
    if (length <= 32767) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
      EXPECT_EQ(loaded->at(key).Size, 1);
    } else {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error().message, "list file: key longer than 32767 bytes");
      EXPECT_TRUE(IsUnreadableContent(loaded.error()));
    }
  }
}

// A stream more than 64 times its file can only be built to cost memory:
// refused from disk, and as it arrives over HTTP, before it is held.
TEST(LoadList, StreamOverSixtyFourTimesItsFileIsAListFileError) {
  const char* error = "list file: decompresses to more than 64 times its size";
  // 8 MiB of one entry repeated: deflate makes it some kilobytes.
  const std::string repeated = StreamOf(200000, [](std::string* out) {
    for (int i = 0; i < 200000; ++i) listcodec::PutEntry(out, "k", FileEntry{kHash, 1});
  });
  // The empty key repeated in a 1 GiB message; what deflate makes of it
  // is smaller still.
  std::string announced = Definitions();
  // The numbers agree with each other, so the count alone is no reason to refuse the message. An
  // empty key and an empty record take one byte each, so 2^29 - 8 entries need 2^30 - 16 bytes.
  // With 8 bytes for id, zero and count that is 2^30 - 8, within the announced 2^30 - 1.
  listcodec::PutUint(&announced, (uint64_t{1} << 30) - 1);
  listcodec::PutInt(&announced, listfmt::kListMapId);
  announced.push_back(0);
  listcodec::PutUint(&announced, (uint64_t{1} << 29) - 8);  // empty keys and records
  // Only 16 MiB of the announced 1 GiB follow. The size error has to come before the reader runs
  // out of input, or the message would be another one.
  const std::string huge = Deflate(announced + std::string(size_t{16} << 20, '\0'), 9);
  TempDir dir;
  WriteFile(dir / "repeated.nfo", Deflate(repeated, Z_DEFAULT_COMPRESSION));
  WriteFile(dir / "huge.nfo", huge);
  tf::testing::HttpTestServer server;
  server.Serve("/repeated.nfo", 200, ReadFile(dir / "repeated.nfo"));
  // The server stalls after these bytes, so a reader that waited for the end of the body would not
  // get to the expected error here.
  server.ServeThenStall("/huge.nfo", huge, false);
  server.Start();
  for (const std::string& source : {dir / "repeated.nfo", dir / "huge.nfo",
                                    server.Url("/repeated.nfo"), server.Url("/huge.nfo")}) {
    auto loaded = LoadList(source);
    ASSERT_FALSE(loaded.has_value()) << source;
    EXPECT_EQ(loaded.error().message, error) << source;
  }
  // At 64 times and below, a list loads.
  const FileList kept = SampleList(2000);
  ASSERT_TRUE(SaveList(kept, dir / "kept.nfo"));
  auto loaded = LoadList(dir / "kept.nfo");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(*loaded, kept);
}

// ---- what the reader accepts of the zlib layer -------------------------------

TEST(LoadList, AnyZlibLevelWithOrWithoutFlushPointsLoads) {
  const FileList list = SampleList(5000);
  const std::string stream = *EncodeListStream(list);
  struct Variant {
    int level;
    int flush;
    size_t every;
  };
  // Level 0 stores the data without compressing it. The flushes cut the stream into many blocks,
  // in one variant after every 7 bytes. Both paths have to read all of these, and `used` shows
  // that the one-go path did not give way to the other.
  const std::vector<Variant> variants = {
      {0, Z_NO_FLUSH, 0},     {1, Z_NO_FLUSH, 0},        {6, Z_NO_FLUSH, 0},
      {9, Z_NO_FLUSH, 0},     {6, Z_SYNC_FLUSH, 1000},   {1, Z_FULL_FLUSH, 4096},
      {9, Z_SYNC_FLUSH, 7},   {Z_DEFAULT_COMPRESSION, Z_PARTIAL_FLUSH, 333},
  };
  for (const Variant& v : variants) {
    const std::string file = Deflate(stream, v.level, v.flush, v.every);
    for (bool whole : {true, false}) {
      bool used = false;
      auto back = Decode(file, whole, &used);
      ASSERT_TRUE(back.has_value()) << "level " << v.level << " flush every " << v.every << ": "
                                    << back.error().message;
      EXPECT_EQ(*back, list);
      EXPECT_EQ(used, whole);
    }
  }
}

TEST(LoadList, StreamsTheOneGoPathCannotTakeLoadThroughZlib) {
  const FileList list = SampleList(2000);
  const std::string stream = *EncodeListStream(list);
  std::string bad_adler = Deflate(stream, 6);
  // XOR with a value other than zero always changes the byte, so the checksum is sure to be wrong.
  bad_adler.back() ^= 0x55;
  // Everything up to a sync flush, then no final block and no Adler-32.
  std::string unfinished(stream.size() * 2 + 1024, '\0');
  {
    z_stream zs{};
    deflateInit(&zs, 6);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    zs.avail_in = static_cast<uInt>(stream.size());
    zs.next_out = reinterpret_cast<Bytef*>(unfinished.data());
    zs.avail_out = static_cast<uInt>(unfinished.size());
    // The buffer has more than twice the size of the stream, so one call writes everything up to
    // the flush point and returns Z_OK.
    ASSERT_EQ(deflate(&zs, Z_SYNC_FLUSH), Z_OK);
    unfinished.resize(zs.total_out);
    deflateEnd(&zs);
  }
  // In all four files the bytes of the list itself are complete, and that is what decides: extra
  // data, a wrong checksum or a missing end does not stop the list from loading.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"data after the value message", Deflate(stream + "trailing bytes", 6)},
      {"wrong Adler-32", bad_adler},
      {"no final block", unfinished},
      {"bytes after the zlib stream", Deflate(stream, 6) + "junk"},
  };
  for (const auto& [name, file] : files) {
    bool used = false;
    auto back = Decode(file, true, &used);
    ASSERT_TRUE(back.has_value()) << name << ": " << back.error().message;
    EXPECT_EQ(*back, list) << name;
  }
}

TEST(LoadList, RefusesBrokenZlibLayers) {
  const std::string stream = *EncodeListStream(SampleList(200));
  const std::string good = Deflate(stream, 6);
  std::string corrupt = good;
  // The third byte of the file is the first after the zlib header. Its low three bits hold the
  // final flag and the type of the first block.
  corrupt[2] = '\xFF';  // block type 3 does not exist
  // FDICT set: 78 BB announces a preset dictionary (id follows).
  const std::string with_dictionary = std::string("\x78\xBB\x00\x00\x00\x01", 6) + good.substr(2);
  struct Case {
    std::string name;
    std::string file;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", "", "zlib: unexpected end of compressed data"},
      {"text", "just some text\n", "zlib: incorrect header check"},
      {"html", "<!DOCTYPE html><html><body>Not here</body></html>", "zlib: incorrect header check"},
      {"one byte", "\x78", "zlib: unexpected end of compressed data"},
      {"wrong method", std::string("\x79\x9C", 2) + good.substr(2), "zlib: "},
      {"preset dictionary", with_dictionary, "zlib: stream needs a preset dictionary"},
      {"corrupt deflate data", corrupt, "zlib: invalid block type"},
      {"cut in the middle", good.substr(0, good.size() / 2), "zlib: unexpected end of compressed data"},
      {"deflate of a broken list stream", Deflate(stream.substr(0, stream.size() - 3), 6),
       "list file: unexpected end of input"},
  };
  for (const Case& c : cases) {
    // Both settings must give the same kind of error, so that the message does not depend on the
    // path the reader took.
    for (bool whole : {true, false}) {
      auto back = Decode(c.file, whole);
      ASSERT_FALSE(back.has_value()) << c.name;
      EXPECT_NE(back.error().message.find(c.error), std::string::npos)
          << c.name << ": " << back.error().message;
      EXPECT_EQ(back.error().code, ErrorCode::kCorrupt) << c.name;
    }
  }
}

TEST(LoadList, EveryTruncatedPrefixThatLacksListBytesFails) {
  TempDir dir;
  const FileList list = SampleList(20);
  ASSERT_TRUE(SaveList(list, dir / "l.nfo"));
  const std::string file = ReadFile(dir / "l.nfo");
  const size_t stream_size = EncodeListStream(list)->size();
  for (size_t n = 0; n < file.size(); ++n) {
    // The tail after the list stream (flush blocks, Adler-32) is never read.
    bool complete = false;
    // zlib decides what to expect: a prefix must load exactly when it still gives every byte of
    // the list stream. A file that lacks only its last byte, part of the Adler-32, must load.
    const bool has_all = InflateSome(file.substr(0, n), &complete).size() == stream_size;
    for (bool whole : {true, false}) {
      auto back = Decode(file.substr(0, n), whole);
      EXPECT_EQ(back.has_value(), has_all) << n;
      if (back) {
        EXPECT_EQ(*back, list);
      }
    }
  }
}

TEST(LoadList, OversizedSourceIsRefusedOnlyWhenTheListNeedsTheCutBytes) {
  const FileList list = SampleList(100);
  const std::string file = Deflate(*EncodeListStream(list), 6);
  // Cut at the limit, but the list fits in what was kept.
  auto fits = DecodeListFile(CompressedList{file, true});
  ASSERT_TRUE(fits.has_value()) << fits.error().message;
  EXPECT_EQ(*fits, list);
  // The same cut without the flag would be reported as an unexpected end of data. With the flag,
  // the error has to name the size limit as the cause.
  auto needs_more = DecodeListFile(CompressedList{file.substr(0, file.size() / 2), true});
  ASSERT_FALSE(needs_more.has_value());
  EXPECT_NE(needs_more.error().message.find("larger than the limit"), std::string::npos);
}

// ---- sources -----------------------------------------------------------------

TEST(IsUrl, OnlyTheLowerCasePrefixesCount) {
  // The bare prefix is enough, but it must stand at the very start and be complete with both
  // slashes.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://", true},        {"https://", true},          {"http://x/list.nfo", true},
      {"HTTP://x/list.nfo", false}, {"Https://x", false},   {"http:/", false},
      {"https:", false},        {"", false},                 {"ftp://x", false},
      {"/srv/http://x", false},
  };
  for (const auto& [source, url] : cases) EXPECT_EQ(IsUrl(source), url) << source;
}

TEST(LoadList, LocalFailuresGiveTheFileSystemError) {
  TempDir dir;
  auto missing = LoadList(dir / "missing.nfo");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().IsNotFound());
  EXPECT_NE(missing.error().message.find("missing.nfo"), std::string::npos);

  // A source in upper case is a local path, not a URL.
  auto upper = LoadList("HTTP://127.0.0.1:1/list.nfo");
  ASSERT_FALSE(upper.has_value());
  EXPECT_TRUE(upper.error().IsNotFound()) << upper.error().message;

  // A directory where the file should be.
  auto directory = LoadList(dir.path());
  ASSERT_FALSE(directory.has_value());
  // A source that can't be read must not be reported as a damaged list.
  EXPECT_NE(directory.error().code, ErrorCode::kCorrupt) << directory.error().message;

  // A path below a regular file.
  WriteFile(dir / "plain", "x");
  auto below_file = LoadList(dir / "plain/list.nfo");
  ASSERT_FALSE(below_file.has_value());
}

// ---- atomic saving -------------------------------------------------------------

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // The directory iterator promises no order, so the names are sorted before tests compare them.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SaveList, FolderThatDoesNotExistGivesTheOpenErrorAndCreatesNothing) {
  TempDir dir;
  auto status = SaveList(SampleList(3), dir / "no/such/dir/list.nfo");
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().IsNotFound());
  EXPECT_NE(status.error().message.find("open"), std::string::npos) << status.error().message;
  // The missing parent folders must not be created on the way either.
  EXPECT_TRUE(DirEntries(dir.path()).empty());
}

TEST(SaveList, TargetThatCannotTakeTheFileStaysAndLeavesNoTemporaryFile) {
  TempDir dir;
  WriteFile(dir / "list.nfo/inside", "keep me");  // a directory where the file goes
  auto status = SaveList(SampleList(3), dir / "list.nfo");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(ReadFile(dir / "list.nfo/inside"), "keep me");
  // The directory is the only entry left, so nothing written during the attempt stays beside it.
  EXPECT_EQ(DirEntries(dir.path()), std::vector<std::string>{"list.nfo"});
}

#ifndef _WIN32
// Permission bits and file size limits are POSIX facts.
TEST(SaveList, ReplacedFileKeepsItsPermissionBitsAndNewOneFollowsTheUmask) {
  TempDir dir;
  // With this umask a new file asked for with 0666 gets 0640: the group loses write, others lose
  // everything.
  const ScopedUmask umask(027);
  ASSERT_TRUE(SaveList(SampleList(3), dir / "new.nfo"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "new.nfo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  WriteFile(dir / "old.nfo", "previous");
  // 0604 lets others read, which the umask of 027 would take from a new file. The bits can match
  // afterwards only if they were carried over from the old file.
  ASSERT_EQ(::chmod((dir / "old.nfo").c_str(), 0604), 0);
  ASSERT_TRUE(SaveList(SampleList(3), dir / "old.nfo"));
  ASSERT_EQ(::stat((dir / "old.nfo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  auto back = LoadList(dir / "old.nfo");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, SampleList(3));
}

// Writes past RLIMIT_FSIZE fail with EFBIG, for root too: a full disk.
class FileSizeLimit {
 public:
  // SIGXFSZ would by default end the process at the first write past the limit. It is ignored
  // before the limit is set, so that the write fails with an error instead. Only the soft limit is
  // lowered: the hard one stays, which lets the destructor raise the soft limit again without
  // privileges. Both settings hold for the whole process, so an object of this class should live
  // only as long as the save it is meant for.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undone in reverse order: the limit is lifted before the signal gets its old handler back.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

TEST(SaveList, SaveThatFailsPartWayLeavesThePreviousListIntact) {
  TempDir dir;
  const FileList previous = SampleList(10);
  ASSERT_TRUE(SaveList(previous, dir / "list.nfo"));
  const std::string before = ReadFile(dir / "list.nfo");
  Status status;
  {
    // The new list needs more than 64 KiB on disk, so the save breaks off after part of it was
    // written. The block ends before the checks, which then run without the limit.
    FileSizeLimit limit(64 * 1024);
    status = SaveList(SampleList(20000), dir / "list.nfo");
  }
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(ReadFile(dir / "list.nfo"), before);
  EXPECT_EQ(DirEntries(dir.path()), std::vector<std::string>{"list.nfo"});
  auto back = LoadList(dir / "list.nfo");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, previous);
}

#endif  // !_WIN32

// ---- Lists that arrive in pieces ------------------------------------------------

// Hands out `bytes` in pieces of `piece` bytes and counts the pieces taken.
struct PieceFeed {
  std::string bytes;
  size_t piece = 1024;
  size_t taken = 0;

  listcodec::CompressedPieces Source() {
    // With 2500 bytes and pieces of 1024 the calls give 1024, 1024 and 452 bytes, then empty
    // spans, and calls that give nothing count in `taken` too. The function keeps a pointer to
    // this object and the spans point into `bytes`, so the feed must stay in place and unchanged
    // while they are in use.
    return [this]() -> Result<std::span<const uint8_t>> {
      const size_t at = std::min(bytes.size(), taken * piece);
      ++taken;
      const size_t n = std::min(piece, bytes.size() - at);
      return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + at, n);
    };
  }
};


TEST(DecodeListFileInPieces, LoadsWhatTheWholeFileLoads) {
  const FileList list = SampleList(3000);
  TempDir dir;
  ASSERT_TRUE(SaveList(list, dir / "l.nfo"));
  // One byte at a time puts a piece border at every position of the file, while 1 MiB hands over
  // the whole file at once.
  for (const size_t piece : {size_t{1}, size_t{1000}, size_t{1} << 20}) {
    PieceFeed feed{ReadFile(dir / "l.nfo"), piece};
    auto back = DecodeListFile(feed.Source());
    ASSERT_TRUE(back.has_value()) << piece << ": " << back.error().message;
    EXPECT_EQ(*back, list) << piece;
  }
}

// A stream that is no list is refused from its first pieces, however much
// it announces or decompresses to: nothing waits for the rest.
TEST(DecodeListFileInPieces, RefusesWhatIsNoListFromItsFirstPieces) {
  const std::string zeros(size_t{16} << 20, '\0');
  // A message head, then zeros up to 16 MiB.
  auto announcing = [&](std::string head) { return head + zeros.substr(head.size()); };
  std::string huge_count = Definitions();
  // FC says that four bytes follow, highest first: 03 FF FF FF is 2^26 - 1. In the same way F8 in
  // the count below announces eight bytes, 01 and seven zeros, which is 2^56.
  huge_count += "\xFC\x03\xFF\xFF\xFF";                  // length 2^26-1
  huge_count += "\xFF\x84";                                  // id 66, the list map
  huge_count += std::string("\x00\xF8\x01\x00\x00\x00\x00\x00\x00\x00", 10);  // 0, count 2^56
  // After the length comes the id. A zero byte there names no list, and FF 83 marks a type
  // definition where FF 84 would mark the list's value.
  const struct {
    const char* name;
    std::string compressed;
    std::string error;
  } cases[] = {
      {"gzip instead of zlib", testing::HttpTestServer::GzipZeros(size_t{16} << 20),
       "zlib: incorrect header check"},
      {"zlib of zeros", Deflate(zeros, 1), "list file: "},
      {"value message of 64 MiB whose id names no list",
       Deflate(announcing("\xFC\x03\xFF\xFF\xFF"), 1), "type mismatch"},
      {"definition of 64 MiB", Deflate(announcing("\xFC\x03\xFF\xFF\xFF\xFF\x83"), 1),
       "type definitions larger than"},
      {"entry count the message can't hold", Deflate(announcing(huge_count), 1),
       "runs past the end of its message"},
  };
  for (const auto& c : cases) {
    PieceFeed feed{c.compressed, 256};
    auto back = DecodeListFile(feed.Source());
    ASSERT_FALSE(back.has_value()) << c.name;
    EXPECT_NE(back.error().message.find(c.error), std::string::npos)
        << c.name << ": " << back.error().message;
    // The file has to be longer than 8 pieces, 2048 bytes. Otherwise taking at most two pieces,
    // 512 bytes, would not show that the rest was left unread.
    EXPECT_GT(c.compressed.size(), 8 * feed.piece) << c.name;
    EXPECT_LE(feed.taken, 2u) << c.name;
  }
}

// ---- HTTP sources ----------------------------------------------------------------

class LoadListHttp : public ::testing::Test {
 protected:
  // The served bytes come from SaveList itself. They are read into memory, so the temporary folder
  // may go at the end of this method.
  void SetUp() override {
    TempDir dir;
    ASSERT_TRUE(SaveList(list_, dir / "l.nfo"));
    file_ = ReadFile(dir / "l.nfo");
  }
  const FileList list_ = SampleList(300);
  std::string file_;
  tf::testing::HttpTestServer server_;
};

TEST_F(LoadListHttp, LoadsA200AnswerAlsoThroughRedirectsAndGzip) {
  server_.Serve("/list.nfo", 200, file_);
  server_.ServeGzip("/gz/list.nfo", file_);
  const std::string chain = server_.RedirectChain("/hop", 3, "/list.nfo");
  server_.Start();
  for (const std::string& path : {std::string("/list.nfo"), std::string("/gz/list.nfo"), chain}) {
    auto back = LoadList(server_.Url(path));
    ASSERT_TRUE(back.has_value()) << path << ": " << back.error().message;
    EXPECT_EQ(*back, list_) << path;
  }
  // One request came directly and one at the end of the redirects. The gzip answer has a path of
  // its own.
  EXPECT_EQ(server_.RequestCount("/list.nfo"), 2u);
}

TEST_F(LoadListHttp, AnyOtherFinalStatusIsNoSuchFile) {
  // The body is a valid list, so it is the status that refuses it. 204 shows that success codes
  // other than 200 are refused as well.
  server_.Serve("/404", 404, file_);
  server_.Serve("/500", 500, "oops");
  server_.Serve("/204", 204, "");
  server_.Redirect("/to404", "/404");
  server_.Start();
  for (const char* path : {"/404", "/500", "/204", "/to404", "/unregistered"}) {
    auto back = LoadList(server_.Url(path));
    ASSERT_FALSE(back.has_value()) << path;
    EXPECT_EQ(back.error().message, "http: no such file") << path;
  }
}

TEST_F(LoadListHttp, HtmlPageWith200FailsInTheDecompressor) {
  server_.Serve("/page", 200, "<!DOCTYPE html><html><body>Hello</body></html>", "text/html");
  server_.Start();
  auto back = LoadList(server_.Url("/page"));
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().message, "zlib: incorrect header check");
}

// A body that is no list is refused as soon as its first bytes show it,
// without waiting for (or holding) the rest, however long it would go on.
TEST_F(LoadListHttp, BodyThatIsNoListIsRefusedFromItsFirstBytes) {
  const std::string zeros(size_t{1} << 20, '\0');
  server_.ServeThenStall("/gzip-zeros", testing::HttpTestServer::GzipZeros(size_t{64} << 20),
                         true);
  server_.ServeThenStall("/announces-1gib",
                         Deflate("\xFC\x3F\xFF\xFF\xFF" + zeros, 6), false);
  server_.Start();
  // The zeros are unpacked from gzip before the list reader sees them. Two zero bytes pass the
  // header check, as 0 is a multiple of 31, but name method 0 where zlib knows only 8. The other
  // body announces 2^30 - 1 bytes, and the zero that follows is no id of a list.
  for (const auto& [path, error] : {std::pair{"/gzip-zeros", "zlib: unknown compression method"},
                                    std::pair{"/announces-1gib", "type mismatch"}}) {
    auto back = LoadList(server_.Url(path));
    ASSERT_FALSE(back.has_value()) << path;
    EXPECT_NE(back.error().message.find(error), std::string::npos) << path << ": " << back.error().message;
  }
}

TEST_F(LoadListHttp, TransferFailuresGiveTheClientsError) {
  // The answer announces 1000 bytes more than the file has and sends only half of the file.
  server_.ServeCutOff("/cut", file_.size() + 1000, file_.substr(0, file_.size() / 2));
  // The redirect leads away from HTTP to a local file. It has to fail as a network error, not be
  // read and then refused as a bad list.
  server_.Redirect("/local", "file:///etc/passwd");
  server_.Start();
  for (const char* path : {"/cut", "/local"}) {
    auto back = LoadList(server_.Url(path));
    ASSERT_FALSE(back.has_value()) << path;
    EXPECT_EQ(back.error().code, ErrorCode::kNetwork) << path << ": " << back.error().message;
  }
  // With the server stopped nothing answers at its address any more, which must give the same
  // error code as a broken transfer.
  server_.Stop();
  auto refused = LoadList(server_.Url("/list.nfo"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ErrorCode::kNetwork) << refused.error().message;
}

}  // namespace
}  // namespace tf
