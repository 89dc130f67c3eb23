#pragma once

#include "channel/messenger_abi.h"

#include <QLibrary>
#include <QString>

class QQmlEngine;
class QQuickWindow;

namespace ombrel {

// The App library (libombrel-app.so beside the executable in the build tree, in a private library
// folder when installed), loaded with QLibrary and reached only through its extern "C" entry points.
// The library stays loaded until the process ends.
class AppLibrary {
public:
    using StartFn = int (*)(QQuickWindow*, QQmlEngine*, const OmbrelPort*, OmbrelPort*);
    using GalleryFn = int (*)(QQuickWindow*, QQmlEngine*, const char*);

    // Loads the library from dir (the executable's folder) and resolves the entry points; false (see
    // error()) when the file is missing, an entry point is absent or the library speaks another
    // interface version.
    bool load(const QString& dir);
    [[nodiscard]] QString error() const { return m_error; }

    [[nodiscard]] StartFn start() const { return m_start; }
    [[nodiscard]] GalleryFn gallery() const { return m_gallery; }

private:
    QLibrary m_library;
    QString m_error;
    StartFn m_start = nullptr;
    GalleryFn m_gallery = nullptr;
};

} // namespace ombrel
