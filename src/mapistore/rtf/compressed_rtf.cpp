#include "mapistore/rtf/compressed_rtf.h"

#include <algorithm>
#include <array>
#include <vector>

#include "mapistore/pst/crc.h"

namespace mapistore::rtf {

namespace {

constexpr uint32_t kTypeCompressed = 0x75465A4C;    // "LZFu"
constexpr uint32_t kTypeUncompressed = 0x414C454D;  // "MELA"
constexpr size_t kHeaderSize = 16;
constexpr size_t kDictionarySize = 4096;
constexpr size_t kMaxMatch = 17;  // a reference holds its length less 2 in four bits

// What the dictionary holds before the first byte is decoded; references may point into it.
constexpr std::string_view kPrologue =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
static_assert(kPrologue.size() == 207);

uint32_t readLe32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void appendLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

std::optional<std::string> failWith(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return std::nullopt;
}

std::string header(uint32_t sizeAfterSizeField, uint32_t rawSize, uint32_t type, uint32_t crc) {
  std::string h;
  h.reserve(kHeaderSize);
  appendLe32(h, sizeAfterSizeField);
  appendLe32(h, rawSize);
  appendLe32(h, type);
  appendLe32(h, crc);
  return h;
}

}  // namespace

std::optional<std::string> decompressRtf(std::span<const uint8_t> data, std::string* error) {
  if (data.size() < kHeaderSize)
    return failWith(error, "compressed RTF of " + std::to_string(data.size()) + " bytes is shorter than its header");
  const uint32_t compSize = readLe32(data.data());
  const uint32_t rawSize = readLe32(data.data() + 4);
  const uint32_t type = readLe32(data.data() + 8);
  const uint32_t crc = readLe32(data.data() + 12);
  if (compSize < kHeaderSize - 4)
    return failWith(error, "compressed RTF declares " + std::to_string(compSize) + " bytes, less than its header");
  if (uint64_t(compSize) + 4 > data.size())
    return failWith(error, "compressed RTF is truncated: it declares " + std::to_string(uint64_t(compSize) + 4) +
                               " bytes and holds " + std::to_string(data.size()));
  // Bytes past the declared size are padding of the property value and are ignored.
  const std::span<const uint8_t> body = data.subspan(kHeaderSize, compSize - (kHeaderSize - 4));

  if (type == kTypeUncompressed) {
    if (rawSize > body.size())
      return failWith(error, "uncompressed RTF declares " + std::to_string(rawSize) + " bytes and holds " +
                                 std::to_string(body.size()));
    return std::string(reinterpret_cast<const char*>(body.data()), rawSize);
  }
  if (type != kTypeCompressed) return failWith(error, "compressed RTF has an unknown type");
  if (pst::computeCrc(body.data(), body.size()) != crc) return failWith(error, "compressed RTF fails its CRC check");

  std::array<uint8_t, kDictionarySize> dict{};
  std::copy(kPrologue.begin(), kPrologue.end(), dict.begin());
  size_t writePos = kPrologue.size();

  // A reference of two bytes yields at most 17: the output can never be more than 9 times the input.
  const size_t bound = body.size() / 2 * kMaxMatch + 8;
  if (rawSize > bound)
    return failWith(error, "compressed RTF declares " + std::to_string(rawSize) + " bytes, more than " +
                               std::to_string(body.size()) + " compressed bytes can hold");
  std::string out;
  out.reserve(rawSize);

  size_t pos = 0;
  bool ended = false;
  while (pos < body.size() && !ended) {
    const uint8_t control = body[pos++];
    for (int bit = 0; bit < 8; ++bit) {
      if (pos >= body.size()) break;
      if (!(control & (1u << bit))) {
        const uint8_t c = body[pos++];
        out.push_back(char(c));
        dict[writePos] = c;
        writePos = (writePos + 1) % kDictionarySize;
      } else {
        if (pos + 2 > body.size()) return failWith(error, "compressed RTF ends inside a reference");
        const unsigned word = unsigned(body[pos]) << 8 | body[pos + 1];
        pos += 2;
        const size_t offset = word >> 4;
        const size_t length = (word & 0xF) + 2;
        if (offset == writePos) {
          ended = true;
          break;
        }
        // Byte by byte: a reference may run into the bytes it is producing.
        for (size_t i = 0; i < length; ++i) {
          const uint8_t c = dict[(offset + i) % kDictionarySize];
          out.push_back(char(c));
          dict[writePos] = c;
          writePos = (writePos + 1) % kDictionarySize;
        }
      }
      if (out.size() > rawSize)
        return failWith(error, "compressed RTF yields more than the " + std::to_string(rawSize) + " bytes it declares");
    }
  }
  if (out.size() != rawSize)
    return failWith(error, std::string(ended ? "compressed RTF yields " : "compressed RTF is cut off after ") +
                               std::to_string(out.size()) + " of the " + std::to_string(rawSize) + " bytes it declares");
  return out;
}

std::optional<std::string> decompressRtf(std::string_view data, std::string* error) {
  return decompressRtf(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()), error);
}

std::string compressRtf(std::string_view rtf) {
  // Positions count through the prologue and then the input, so a match may start in either; a slot of
  // the dictionary still holds a byte written fewer than 4096 positions ago.
  std::string stream;
  stream.reserve(kPrologue.size() + rtf.size());
  stream.append(kPrologue);
  stream.append(rtf);
  const size_t end = stream.size();

  // Chains of earlier positions that start with the same two bytes, newest first.
  constexpr size_t kNone = SIZE_MAX;
  constexpr size_t kMaxCandidates = 512;
  std::vector<size_t> head(65536, kNone);
  std::vector<size_t> previous(kDictionarySize, kNone);
  auto key = [&](size_t p) { return size_t(uint8_t(stream[p])) << 8 | uint8_t(stream[p + 1]); };
  size_t inserted = 0;  // positions below this are in the chains
  auto insertUpTo = [&](size_t limit) {
    for (; inserted < limit && inserted + 1 < end; ++inserted) {
      const size_t k = key(inserted);
      previous[inserted % kDictionarySize] = head[k];
      head[k] = inserted;
    }
  };

  std::string body;
  body.reserve(rtf.size() / 2 + 16);
  size_t cur = kPrologue.size();
  std::string run;  // the tokens of the current control byte
  uint8_t control = 0;
  int bit = 0;
  auto flushRun = [&] {
    body.push_back(char(control));
    body.append(run);
    run.clear();
    control = 0;
    bit = 0;
  };
  auto putReference = [&](size_t offset, size_t length) {
    const unsigned word = unsigned(offset % kDictionarySize) << 4 | unsigned(length - 2);
    run.push_back(char(word >> 8));
    run.push_back(char(word & 0xFF));
    control |= uint8_t(1u << bit);
    if (++bit == 8) flushRun();
  };

  while (cur < end) {
    insertUpTo(cur);
    size_t bestLength = 0;
    size_t bestStart = 0;
    if (cur + 1 < end) {
      const size_t oldest = cur >= kDictionarySize - 1 ? cur - (kDictionarySize - 1) : 0;
      const size_t limit = std::min(kMaxMatch, end - cur);
      size_t candidates = 0;
      for (size_t s = head[key(cur)]; s != kNone && s >= oldest && candidates < kMaxCandidates;
           s = previous[s % kDictionarySize], ++candidates) {
        size_t n = 0;
        while (n < limit && stream[s + n] == stream[cur + n]) ++n;
        // Equal lengths go to the older position, as a search from the start of the dictionary finds.
        if (n >= bestLength && n >= 2) {
          bestLength = n;
          bestStart = s;
        }
      }
    }
    if (bestLength >= 2) {
      putReference(bestStart, bestLength);
      cur += bestLength;
    } else {
      run.push_back(stream[cur]);
      if (++bit == 8) flushRun();
      ++cur;
    }
  }
  // The end marker: a reference to where the next byte would be written.
  putReference(cur, 2);
  if (bit != 0) flushRun();

  const uint32_t crc = pst::computeCrc(body.data(), body.size());
  std::string out = header(uint32_t(body.size() + kHeaderSize - 4), uint32_t(rtf.size()), kTypeCompressed, crc);
  out.append(body);
  return out;
}

std::string storeRtfUncompressed(std::string_view rtf) {
  std::string out = header(uint32_t(rtf.size() + kHeaderSize - 4), uint32_t(rtf.size()), kTypeUncompressed, 0);
  out.append(rtf);
  return out;
}

}  // namespace mapistore::rtf
