#pragma once

// The version cvncmd prints in its banner and help and records in its
// results file.
constexpr const char* kCvncmdVersion = "4.14.0.40-01";
