// What a driver runs once it knows the station: one operation object per run (export,
// import, verify or collect), built by the driver's factory.
#pragma once
#include <cstdint>

namespace HLVN::KV9020::KVADMIN {

class IOperation {
 public:
  virtual ~IOperation() = default;
  // Loads what the operation needs before it starts (lists, libraries).
  [[nodiscard]] virtual int32_t Initial() = 0;
  // The operation itself. Returns 0 or a code.
  [[nodiscard]] virtual int32_t Run() = 0;
  // After Run: true when the work directory must stay (it holds the only safety copy).
  virtual bool KeepWorkDirectory() const { return false; }
};

}  // namespace HLVN::KV9020::KVADMIN
