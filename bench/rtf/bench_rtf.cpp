// Throughput of compressed RTF and of the RTF conversions.
//
//   bench_rtf [--mb N]
//
// Builds a native RTF document and an HTML-encapsulating one of about N MB each (default 8) from
// varied paragraphs (text, escaped bytes, Unicode characters, a hex picture), then times compressRtf,
// decompressRtf, textFromRtf and htmlFromRtf over them and prints MB/s of RTF handled.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "mapistore/rtf/compressed_rtf.h"
#include "mapistore/rtf/rtf_text.h"

using namespace mapistore::rtf;

namespace {

std::string paragraph(std::mt19937& rng, bool html) {
  static const char* words[] = {"meeting", "report", "budget", "the", "and", "schedule", "caf\\'e9",
                                "\\u1087?\\u1088?\\u1080?", "review", "{\\b project}", "figures", "\\tab"};
  std::string p = html ? "{\\*\\htmltag64 <p class=MsoNormal>}\\htmlrtf {\\htmlrtf0 " : "\\pard\\f0\\fs20 ";
  for (int i = 0; i < 40; ++i) {
    p += words[rng() % std::size(words)];
    p += ' ';
  }
  if (rng() % 20 == 0 && !html) {
    p += "{\\pict\\pngblip ";
    for (int i = 0; i < 400; ++i) p += "0123456789abcdef"[rng() % 16];
    p += "}";
  }
  p += html ? "\\htmlrtf }\\htmlrtf0 {\\*\\htmltag72 </p>}\\htmlrtf \\par\\htmlrtf0\r\n" : "\\par\r\n";
  return p;
}

std::string document(size_t bytes, bool html, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string d = html ? "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
                         "{\\*\\htmltag19 <html>}{\\*\\htmltag50 <body>}\r\n"
                       : "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;}\r\n";
  while (d.size() < bytes) d += paragraph(rng, html);
  return d + (html ? "{\\*\\htmltag58 </body>}{\\*\\htmltag27 </html>}}" : "}");
}

template <typename F>
void timeIt(const char* what, size_t bytes, F&& f) {
  const auto start = std::chrono::steady_clock::now();
  const size_t result = f();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-28s %8.1f MB/s  (%.3f s, result %zu bytes)\n", what, double(bytes) / 1e6 / s, s, result);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = 8;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--mb") == 0) mb = size_t(std::atoi(argv[i + 1]));
  const std::string native = document(mb << 20, false, 1);
  const std::string html = document(mb << 20, true, 2);
  std::string packed;
  timeIt("compressRtf", native.size(), [&] {
    packed = compressRtf(native);
    return packed.size();
  });
  timeIt("decompressRtf", native.size(), [&] { return decompressRtf(packed).value_or("").size(); });
  timeIt("storeRtfUncompressed", native.size(), [&] { return storeRtfUncompressed(native).size(); });
  timeIt("textFromRtf (native)", native.size(), [&] { return textFromRtf(native).size(); });
  timeIt("htmlFromRtf (encapsulated)", html.size(), [&] { return htmlFromRtf(html).value_or("").size(); });
  return 0;
}
