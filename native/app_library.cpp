#include "native/app_library.h"

#include <QDir>
#include <QFileInfo>

// Where an installed tree keeps the App library, relative to the executable (set by the build).
#ifndef OMBREL_APP_LIBRARY_DIR
#define OMBREL_APP_LIBRARY_DIR "../lib/ombrel"
#endif

namespace ombrel {

namespace {
// The interface version this host speaks (the library's ombrel_app_abi must answer it).
constexpr int kAbi = 2;
} // namespace

bool AppLibrary::load(const QString& dir)
{
    // An absolute path: the library is looked for beside the executable (the build tree), then in the
    // installed tree's private library folder; never on a search path, so no other copy is picked up.
    const QString name = QStringLiteral("libombrel-app.so");
    QString path = QDir(dir).absoluteFilePath(name);
    if (!QFileInfo::exists(path))
        path = QDir::cleanPath(QDir(dir).absoluteFilePath(QStringLiteral(OMBREL_APP_LIBRARY_DIR "/") + name));
    m_library.setFileName(path);
    m_library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!m_library.load()) {
        m_error = m_library.errorString();
        return false;
    }
    using AbiFn = int (*)();
    auto abi = reinterpret_cast<AbiFn>(m_library.resolve("ombrel_app_abi"));
    m_start = reinterpret_cast<StartFn>(m_library.resolve("ombrel_app_start"));
    m_gallery = reinterpret_cast<GalleryFn>(m_library.resolve("ombrel_app_gallery"));
    if (!abi || !m_start || !m_gallery) {
        m_error = QStringLiteral("libombrel-app.so lacks an entry point");
        return false;
    }
    if (abi() != kAbi) {
        m_error = QStringLiteral("libombrel-app.so speaks interface %1, expected %2").arg(abi()).arg(kAbi);
        return false;
    }
    return true;
}

} // namespace ombrel
