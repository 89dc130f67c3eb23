#include "main/app_entry.h"

#include "main/app_start.h"
#include "main/gallery.h"

int ombrel_app_abi(void)
{
    return kOmbrelAppAbi;
}

int ombrel_app_start(QQuickWindow* window, QQmlEngine* engine, const OmbrelPort* host, OmbrelPort* app)
{
    return ombrel::startApp(window, engine, host, app) ? 0 : 1;
}

int ombrel_app_gallery(QQuickWindow* window, QQmlEngine* engine, const char* outDir)
{
    ombrel::renderGallery(window, engine, QString::fromLocal8Bit(outDir));
    return 0;
}
