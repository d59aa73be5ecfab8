#include "util/cancel_token.h"

namespace core::util {
namespace {

thread_local const CancelToken* current = nullptr;

}  // namespace

const Error& CancelledError() {
  static const Error err = Error::New("cancelled: the caller has gone away");
  return err;
}

CancelScope::CancelScope(const CancelToken& token) : outer_(current) { current = &token; }

CancelScope::~CancelScope() { current = outer_; }

const CancelToken* CurrentCancelToken() { return current; }

bool CurrentWorkCancelled() { return current != nullptr && current->Cancelled(); }

}  // namespace core::util
