#pragma once
// Start-up of the platform's socket layer.
//
// This platform needs no start-up call, so starting is only the process-wide
// started flag; it is kept so that every path that needs sockets starts them
// the same way and exactly once. The one process-wide instance clears the
// flag at exit.

class WyOsaSocketInitializer {
 public:
  WyOsaSocketInitializer() = default;
  virtual ~WyOsaSocketInitializer();

  WyOsaSocketInitializer(const WyOsaSocketInitializer&) = delete;
  WyOsaSocketInitializer& operator=(const WyOsaSocketInitializer&) = delete;

  static void StartIfNeeded();
  static void Start();
  static bool IsStarted();
};
