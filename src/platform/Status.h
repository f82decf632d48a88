// What an operation found: success, or the reason it failed, kept so that a full disk can be told
// from a permission problem: the system's error code, what was being done and to which file.
#pragma once

#include <string>

class Status {
 public:
  // Success.
  Status() = default;
  // A failure of operation ("write", "rename", ...) on file, with the system's error code (errno, or
  // GetLastError on Windows).
  static Status Failed(const char* operation, int systemCode, std::string file) {
    Status status;
    status.operation_ = operation;
    status.systemCode_ = systemCode;
    status.file_ = std::move(file);
    return status;
  }

  // A failure of operation on file that the system did not report: what happened says why ("another
  // program changed it during the run").
  static Status Failed(const char* operation, std::string whatHappened, std::string file) {
    Status status = Failed(operation, 0, std::move(file));
    status.whatHappened_ = std::move(whatHappened);
    return status;
  }

  bool ok() const { return operation_ == nullptr; }
  explicit operator bool() const { return ok(); }
  const char* operation() const { return operation_ == nullptr ? "" : operation_; }
  int systemCode() const { return systemCode_; }
  const std::string& file() const { return file_; }
  // Why, in our own words, when the system gave no code; empty otherwise.
  const char* whatHappened() const { return whatHappened_.c_str(); }

 private:
  const char* operation_ = nullptr;  // nullptr: success
  int systemCode_ = 0;
  std::string whatHappened_;
  std::string file_;
};
