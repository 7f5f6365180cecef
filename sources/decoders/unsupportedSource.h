#pragma once

// The refusals of decoders asked for a source kind they cannot decode, with
// the texts the callers log: "<decoder> decoder cannot be used for a ...
// source". Each throws std::runtime_error.
[[noreturn]] void refuseDiskSource(const char* decoder);
[[noreturn]] void refuseDJSource(const char* decoder);
[[noreturn]] void refuseRelaySource(const char* decoder);
[[noreturn]] void refuseCaptureSource(const char* decoder);
