#pragma once
// krpack: builds, lists, extracts, checks .kpf packs and makes single-file builds, with the
// engine's own pack reader and writer (src/files).
#include <string>
#include <vector>

namespace krpack {

// Each returns the process exit code: 0 success, 1 bad input or failure.
int Create(const std::string& out, const std::string& dir, bool storeOnly);
int List(const std::string& pack);
int Extract(const std::string& pack, const std::string& dir);
int Verify(const std::string& pack);
int Append(const std::string& engine, const std::vector<std::string>& packs, const std::string& out);

// "krpack: " + message + newline on standard error; returns 1.
int Fail(const std::string& message);

}  // namespace krpack
