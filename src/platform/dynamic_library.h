// DynamicLibrary: a native library loaded by file name on first use, through the platform's
// default library search (no folder is given), and kept loaded while the object lives.
// DynamicFunction: one function of it, looked up by name on its first use and then cached.
// Both are safe when several threads race to be first; a failed load or lookup is reported
// to every caller and tried again by the next one. The errors carry the loader's own text.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace core::platform {

class DynamicLibrary {
 public:
  explicit DynamicLibrary(std::string file_name);
  // Unloads the library; no function of it may be called afterwards.
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  const std::string& file_name() const { return file_name_; }

  // Loads the library if it is not loaded yet. Returns the loader's error text, or the empty
  // text once the library is loaded.
  std::string Load();

 private:
  friend class DynamicFunction;
  void* Handle() const { return handle_.load(std::memory_order_acquire); }

  const std::string file_name_;
  std::mutex mu_;
  std::atomic<void*> handle_{nullptr};
};

class DynamicFunction {
 public:
  // `library` must outlive this object.
  DynamicFunction(DynamicLibrary* library, std::string name);
  DynamicFunction(const DynamicFunction&) = delete;
  DynamicFunction& operator=(const DynamicFunction&) = delete;

  const std::string& name() const { return name_; }

  // The function's address, loading the library and looking the name up if needed; nullptr
  // with the loader's error text in `*error` when either fails.
  void* Find(std::string* error);

  // As Find, cast to the function type F.
  template <typename F>
  F FindAs(std::string* error) {
    return reinterpret_cast<F>(Find(error));
  }

 private:
  DynamicLibrary* const library_;
  const std::string name_;
  std::mutex mu_;
  std::atomic<void*> address_{nullptr};
};

// The calling thread's last-error code (errno here, GetLastError on Windows): cleared before
// a native call and read right after it, so that it tells what that call set.
void ClearLastError();
int LastError();
// The platform's text for a last-error code.
std::string LastErrorText(int code);

}  // namespace core::platform
