/*
 * Compares the first bytes of a file or buffer with fixed signatures and maps them to an image
 * format or a content type. DetectFileFormat reads 4 bytes and hands them to the loose check in
 * DetectBytesFormat, while DetectDecodableFormat wants longer PNG and GIF signatures.
 * DetectContentType works on its own, with its own signatures and a scan for control bytes when
 * none matches.
 */
#include "format/detect_format.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/file.h"
#include "util/log.h"

namespace core::format {

namespace {

// The size test must come first: std::equal reads as many bytes as the signature has, whatever
// `bytes` holds.
bool HasPrefix(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> signature) {
  return bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin());
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string_view FormatName(ImageFormat format) {
  // Without a default label, compilers can warn when a new ImageFormat value is not handled here.
  switch (format) {
    case ImageFormat::kJpg:
      return "jpg";
    case ImageFormat::kBmp:
      return "bmp";
    case ImageFormat::kPng:
      return "png";
    case ImageFormat::kGif:
      return "gif";
    case ImageFormat::kWebp:
      return "webp";
    case ImageFormat::kAvif:
      return "avif";
    case ImageFormat::kUnknown:
      break;
  }
  return "";
}

ImageFormat DetectBytesFormat(std::span<const uint8_t> bytes) {
  if (HasPrefix(bytes, {0xFF, 0xD8})) return ImageFormat::kJpg;
  if (HasPrefix(bytes, {'B', 'M'})) return ImageFormat::kBmp;
  if (HasPrefix(bytes, {0x89, 'P', 'N', 'G'})) return ImageFormat::kPng;
  if (HasPrefix(bytes, {'G', 'I', 'F', '8'})) return ImageFormat::kGif;
  return ImageFormat::kUnknown;
}

ImageFormat DetectDecodableFormat(std::span<const uint8_t> head) {
  if (HasPrefix(head, {0xFF, 0xD8})) return ImageFormat::kJpg;
  if (HasPrefix(head, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return ImageFormat::kPng;
  if (HasPrefix(head, {'G', 'I', 'F', '8', '7', 'a'}) ||
      HasPrefix(head, {'G', 'I', 'F', '8', '9', 'a'})) {
    return ImageFormat::kGif;
  }
  return ImageFormat::kUnknown;
}

ImageFormat DetectBytesFormat(std::string_view bytes) {
  return DetectBytesFormat(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

util::Result<ImageFormat> DetectFileFormat(const std::string& path) {
  auto [fd, err] = util::OpenForReading(path);
  if (err) {
    util::LogWarn("!!!DetectFileFormat {}", err.Text());
    return {ImageFormat::kUnknown, err};
  }
  // Four bytes cover the longest signature that DetectBytesFormat compares; a longer one there
  // needs a larger buffer here.
  uint8_t head[4];
  size_t got = 0;
  // A read may return fewer bytes than asked for, so it repeats until the buffer is full. An
  // interrupted call is retried; end of file or another failure ends the loop with `got` below 4.
  while (got < sizeof head) {
    const ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Too short or unreadable after opening: not an error here; the caller refuses the format.
  if (got < sizeof head) return {ImageFormat::kUnknown, {}};
  return {DetectBytesFormat(std::span<const uint8_t>(head, got)), {}};
}

std::string DetectContentType(std::string_view head) {
  head = head.substr(0, std::min<size_t>(head.size(), 512));
  if (StartsWith(head, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (StartsWith(head, "\xff\xd8\xff")) return "image/jpeg";
  if (StartsWith(head, "GIF87a") || StartsWith(head, "GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF size and are not compared. The length test keeps substr(8, 6)
  // within the text, as an offset past the end would throw.
  if (head.size() >= 14 && StartsWith(head, "RIFF") && head.substr(8, 6) == "WEBPVP") {
    return "image/webp";
  }
  if (StartsWith(head, "BM")) return "image/bmp";
  // The explicit length is needed because the signature begins with a NUL: taken as a C string it
  // would be empty, and every head would match.
  if (StartsWith(head, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  // Tab, line feed, form feed, carriage return and escape pass as text, as do all bytes from 0x20
  // up, so UTF-8 is not taken for binary. The unsigned type matters: a negative char would satisfy
  // c <= 0x08. An empty head skips the loop and counts as text.
  for (unsigned char c : head) {
    const bool binary =
        c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
    if (binary) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace core::format
