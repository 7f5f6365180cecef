#pragma once

// The process-wide request that every worker loop end.
// Threading: any thread reads or writes it.
bool quitRequested() noexcept;
void setQuitRequested(bool value) noexcept;
