// The program's own exception family.
#pragma once
#include <exception>
#include <string>

#include "core/RefObject.h"

namespace qv {

// Base of the program's own exceptions. Thrown by value, caught by reference.
// Without a message text the message is: Quorvane Exception: "ClassName".
class TCommonException : public std::exception {
 public:
  TCommonException() = default;
  explicit TCommonException(std::string message) : FMessage(std::move(message)), FHasMessage(true) {}
  ~TCommonException() override = default;

  static const TClassInfo* StaticClassInfo() {
    static const TClassInfo info{"TCommonException", nullptr, sizeof(TCommonException), nullptr};
    return &info;
  }
  virtual const TClassInfo* ClassInfo() const { return StaticClassInfo(); }
  const char* ClassName() const { return ClassInfo()->Name; }
  bool InheritsFrom(const TClassInfo* cls) const { return ClassInfo()->InheritsFrom(cls); }

  // UTF-8 message.
  const std::string& Message() const {
    if (!FHasMessage) {
      FMessage = std::string("Quorvane Exception: \"") + ClassName() + "\"";
      FHasMessage = true;
    }
    return FMessage;
  }
  const char* what() const noexcept override {
    try {
      return Message().c_str();
    } catch (...) {
      return "Quorvane Exception";
    }
  }

 protected:
  mutable std::string FMessage;
  mutable bool FHasMessage = false;
};

// Declares an exception class deriving from another: message-less and message constructors.
#define QV_EXCEPTION(Cls, ParentCls)                                                     \
  class Cls : public ParentCls {                                                        \
   public:                                                                              \
    Cls() = default;                                                                    \
    explicit Cls(std::string message) : ParentCls(std::move(message)) {}                \
    static const ::qv::TClassInfo* StaticClassInfo() {                                 \
      static const ::qv::TClassInfo info{#Cls, ParentCls::StaticClassInfo(), sizeof(Cls), nullptr}; \
      return &info;                                                                    \
    }                                                                                   \
    const ::qv::TClassInfo* ClassInfo() const override { return StaticClassInfo(); }    \
  };

QV_EXCEPTION(EConvertError, TCommonException)
QV_EXCEPTION(EThreadError, TCommonException)

}  // namespace qv
