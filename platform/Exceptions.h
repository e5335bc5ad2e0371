#pragma once

// The error types every part of the program raises, and the check of an OS call's result.

#include <cstdint>
#include <exception>
#include <string>

// Common base of every error the program raises: a message text.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const std::string& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

// An operating-system failure: the caller's message plus the system's text, and the code.
class EWin32Error : public Exception {
public:
    EWin32Error(std::string message, std::uint32_t errorCode) : Exception(std::move(message)), FErrorCode(errorCode) {}
    std::uint32_t ErrorCode() const noexcept { return FErrorCode; }

private:
    std::uint32_t FErrorCode;
};

// A text that does not convert, or a value outside its range.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A malformed dialog description.
class EComponentError : public Exception {
public:
    using Exception::Exception;
};

// The last OS error code of this thread (errno); 0 when there is none.
std::uint32_t GetLastOsError();
void SetLastOsError(std::uint32_t code);

// The system's text for an error code: trailing bytes 0..32 and full stops removed, at most
// 255 characters, empty when the system has none.
std::string SysErrorMessage(std::uint32_t code);

// Gives `ok`. When `ok` is false and the last OS error is not 0, raises EWin32Error with
// `message` followed directly by the system's text, carrying the code.
bool CheckOsResult(const std::string& message, bool ok);
