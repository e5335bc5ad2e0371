#pragma once

// The standard error report of the window: a critical message box captioned with the
// application title. Every command handler and start-up hands its escaping errors to it.

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

// Shows the caption and the (already completed) message. Tests install their own to observe
// the reports; the default one runs a modal QMessageBox over the active window.
using TErrorReporter = std::function<void(const std::string& caption, const std::string& message)>;

// Installs `reporter` (an empty one restores the message box) and gives the previous one.
TErrorReporter SetErrorReporter(TErrorReporter reporter);

// The message as the report shows it: a full stop is added when it ends in a letter or a digit.
std::string ErrorReportText(const std::string& message);

// Reports `error` with the application title as caption.
void ShowException(const std::exception& error);

// Runs `handler`, reporting whatever error leaves it. For slots and event handlers.
template <typename F> void RunHandler(F&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowException(std::runtime_error("Unknown error"));
    }
}
