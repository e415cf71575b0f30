// Interrupt requests (Ctrl-C, a closed terminal, a stop request): recorded, never acted on
// mid-step, so the run can finish or roll back what it is doing.
#pragma once
#include <cstdint>

// Starts recording interrupt requests instead of letting them end the process.
void PLAT_InterruptWatchStart();
// The recorded request's signal number, or 0.
int32_t PLAT_InterruptRequested();
