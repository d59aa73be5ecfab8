// UTF-8 as RFC 3629 defines it (no overlong forms, no encoded surrogates, nothing above
// U+10FFFF): the one decoder of a sequence, a walk that reports every sequence of a text, and
// the repair for texts that go into RPC messages (file names, tool errors). Pure functions;
// callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core::util {

// The sequence at the start of a text: its length in bytes and its code point; length 0 when
// the first byte does not start a valid sequence (or the text is empty).
struct Utf8Sequence {
  size_t length = 0;
  char32_t codePoint = 0;

  bool valid() const { return length != 0; }
};

Utf8Sequence DecodeUtf8Sequence(std::string_view s);

// Calls `report(bytes, sequence)` for each piece of `text` in order: a valid sequence with its
// bytes, or a single byte that starts none (`sequence.valid()` false), after which the walk
// goes on at the next byte.
template <typename Report>
void ForEachUtf8Sequence(std::string_view text, Report&& report) {
  while (!text.empty()) {
    const Utf8Sequence sequence = DecodeUtf8Sequence(text);
    const size_t length = sequence.valid() ? sequence.length : 1;
    report(text.substr(0, length), sequence);
    text.remove_prefix(length);
  }
}

// Returns `s` with every byte that does not start a valid RFC 3629 sequence replaced by one
// "?" (so a broken three-byte sequence may give up to three), and every correctly encoded
// U+FFFD replaced by "?" too. Valid code points pass unchanged.
std::string MakeUtf8Valid(std::string_view s);

}  // namespace core::util
