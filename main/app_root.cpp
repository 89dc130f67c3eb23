#include "main/app_root.h"

#include "main/root_model.h"
#include "ui/controls/text_input_accessible.h"
#include "ui/shell/theme.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace ombrel {

void prepareEngine(QQmlEngine* engine)
{
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (!QFontDatabase::families().contains(Theme::instance()->iconFamily()))
        QFontDatabase::addApplicationFont(
            QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
    QFont font(Theme::instance()->fontFamily());
    font.setPixelSize(13);
    font.setHintingPreference(QFont::PreferNoHinting);
    QGuiApplication::setFont(font);
    (void)Theme::instance(); // created now, before the first screen binds to it
    TextInputAccessible::install();
}

QQuickItem* mountRoot(QQuickWindow* window, QQmlEngine* engine, RootModel* model)
{
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Ombrel/OmbrelApp.qml")));
    if (component.isError()) {
        qWarning().noquote() << component.errorString();
        return nullptr;
    }
    QObject* object = component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model)}});
    auto* root = qobject_cast<QQuickItem*>(object);
    if (!root) {
        qWarning().noquote() << component.errorString();
        delete object;
        return nullptr;
    }
    root->setParentItem(window->contentItem());
    root->setParent(window->contentItem());
    return root;
}

} // namespace ombrel
