import QtQuick

// The product mark image, size x size.
Item {
    id: mark

    property real size: 64

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    Image {
        anchors.fill: parent
        source: "qrc:/ombrel/app_mark.png"
        sourceSize: Qt.size(mark.size * 2, mark.size * 2)
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }
}
