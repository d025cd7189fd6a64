#pragma once

#include <QString>
#include <exception>

// The German text of any error, as views show it. A ConnectionError or a HostKeyVerificationError gives its
// own text, a SystemError of a common file error (a full or read-only disk, a missing or existing entry, a busy
// file, an I/O error, …) the text of its number; every other error is looked at through the English keywords of
// its cause (AppError::causeDescription(), never the paths or names it carries); a SystemError none of them knows is
// named in a German frame, any other error falls back to its own text. Never throws; empty only when the error's
// own text is empty.
QString userFacingMessage(const std::exception &error);
// For catch-all sites; a null pointer or a non-std exception gives "Unbekannter Fehler".
QString userFacingMessage(const std::exception_ptr &error);
