/*
 * Puts the Windows and POSIX loader calls behind helpers of one shape and builds the lazily loaded
 * library and function objects on them. A lookup goes from the function object through its
 * library's load to the platform helper, and a failure's text comes back the same way. Each object
 * stores its pointer in an atomic under its own mutex, so once the pointer is set, callers take no
 * lock.
 */
#include "platform/dynamic_library.h"

#include <cerrno>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace core::platform {
namespace {

#if defined(_WIN32)
// The system allocates the message buffer, hence the LocalFree after the copy. A code without a
// message gives its number, as in "error 126". The line break that ends system messages is cut
// off.
std::string WindowsErrorText(DWORD code) {
  char* buffer = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? std::string(buffer, n) : "error " + std::to_string(code);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void* OpenLibrary(const std::string& name, std::string* error) {
  HMODULE module = LoadLibraryA(name.c_str());
  if (module == nullptr) *error = name + ": " + WindowsErrorText(GetLastError());
  return reinterpret_cast<void*>(module);
}
void* LookUp(void* handle, const std::string& name, std::string* error) {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle), name.c_str());
  if (address == nullptr) *error = name + ": " + WindowsErrorText(GetLastError());
  return reinterpret_cast<void*>(address);
}
void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
// dlerror's text is per thread and cleared by reading it, so it is read at once.
std::string TakeDlError(const std::string& fallback) {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : fallback;
}

// RTLD_NOW makes a function the library cannot resolve fail the load here, instead of a later
// call.
void* OpenLibrary(const std::string& name, std::string* error) {
#if defined(__GLIBC__)
  // The same as dlopen, but the search sees this executable's RUNPATH ($ORIGIN) also when a
  // sanitizer runtime interposes dlopen: the loader takes the search path of the object that
  // made the call, which would then be the runtime's.
  void* handle = dlmopen(LM_ID_BASE, name.c_str(), RTLD_NOW | RTLD_LOCAL);
#else
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  if (handle == nullptr) *error = TakeDlError(name + ": cannot be loaded");
  return handle;
}
void* LookUp(void* handle, const std::string& name, std::string* error) {
  // Drops an error left from earlier, so that the text read below belongs to this lookup.
  dlerror();
  void* address = dlsym(handle, name.c_str());
  if (address == nullptr) *error = TakeDlError("undefined symbol: " + name);
  return address;
}
void CloseLibrary(void* handle) { dlclose(handle); }
#endif

}  // namespace

DynamicLibrary::DynamicLibrary(std::string file_name) : file_name_(std::move(file_name)) {}

DynamicLibrary::~DynamicLibrary() {
  if (void* handle = Handle()) CloseLibrary(handle);
}

std::string DynamicLibrary::Load() {
  if (Handle() != nullptr) return {};
  std::lock_guard<std::mutex> lock(mu_);
  // Another thread may have loaded the library while this one waited for the lock. A second open
  // would add a reference that the destructor, which closes once, would not give back.
  if (Handle() != nullptr) return {};
  std::string error;
  void* handle = OpenLibrary(file_name_, &error);
  if (handle == nullptr) return error;
  handle_.store(handle, std::memory_order_release);
  return {};
}

DynamicFunction::DynamicFunction(DynamicLibrary* library, std::string name)
    : library_(library), name_(std::move(name)) {}

void* DynamicFunction::Find(std::string* error) {
  if (void* address = address_.load(std::memory_order_acquire)) return address;
  std::lock_guard<std::mutex> lock(mu_);
  if (void* address = address_.load(std::memory_order_acquire)) return address;
  // Runs with this function's mutex held and takes the library's inside it; Load takes no
  // function's mutex, so the two cannot deadlock.
  std::string load_error = library_->Load();
  if (!load_error.empty()) {
    *error = std::move(load_error);
    return nullptr;
  }
  void* address = LookUp(library_->Handle(), name_, error);
  if (address != nullptr) address_.store(address, std::memory_order_release);
  return address;
}

#if defined(_WIN32)
void ClearLastError() { SetLastError(0); }
int LastError() { return static_cast<int>(GetLastError()); }
std::string LastErrorText(int code) { return WindowsErrorText(static_cast<DWORD>(code)); }
#else
// A call that succeeds may leave errno as it was, so without this an older failure could be taken
// for the new call's.
void ClearLastError() { errno = 0; }
int LastError() { return errno; }
std::string LastErrorText(int code) {
  char buffer[256];
  // The GNU strerror_r returns its text, which need not be in `buffer`.
  return std::string(strerror_r(code, buffer, sizeof(buffer)));
}
#endif

}  // namespace core::platform
