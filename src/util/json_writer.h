// Writing JSON text: strings (made valid UTF-8 first, as everywhere a path becomes text for a
// client; '"', '\\', line break, carriage return and tab escaped by their short forms, the other
// control characters as "\u00xx") and objects built field by field in the order given. Pure
// functions; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core::util {

// `text` as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

// Builds one object: JsonObject().Add("path", p).Add("size", n).Text() gives
// {"path":"...","size":12}.
class JsonObject {
 public:
  JsonObject& Add(std::string_view name, std::string_view value);
  JsonObject& Add(std::string_view name, const char* value) {
    return Add(name, std::string_view(value));
  }
  JsonObject& Add(std::string_view name, int64_t value);
  JsonObject& Add(std::string_view name, bool value);
  // `json` is inserted as it stands (an object or array built elsewhere).
  JsonObject& AddRaw(std::string_view name, std::string_view json);
  std::string Text() const { return body_ + "}"; }

 private:
  void Name(std::string_view name);
  std::string body_ = "{";
};

}  // namespace core::util
