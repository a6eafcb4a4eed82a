// Shows one dialog template as the program builds it, with this build's fonts and
// pictures:
//   chat-template-preview <template id> [--outline] [--quit-after <milliseconds>]
// --outline draws a frame with the picture's id where a picture is not part of the build,
// so that a layout can be judged before the pictures exist.
#include "DialogBuilder.h"
#include "Resources.h"
#include "TemplateDialog.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdio>

namespace {

QLabel* OutlinedPicture(const chat::platform::ControlTemplate& control, QWidget* parent) {
    using chat::platform::ControlKind;
    auto* label = new QLabel(parent);
    const bool icon = control.kind == ControlKind::Icon;
    const QPixmap picture = icon ? chat::platform::LoadIcon(control.picture)
                                 : chat::platform::LoadBitmap(control.picture);
    if (!picture.isNull()) {
        label->setPixmap(picture);
        return label;
    }
    label->setFrameShape(QFrame::Box);
    label->setAlignment(Qt::AlignCenter);
    label->setText(QString::number(control.picture));
    return label;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    const int id = args.size() > 1 ? args[1].toInt(&ok) : 0;
    if (!ok) {
        std::fprintf(stderr,
                     "usage: chat-template-preview <template id> [--outline] [--quit-after MS]\n");
        return 2;
    }
    chat::platform::TemplateDialog dialog(id);
    if (args.contains(QStringLiteral("--outline"))) {
        chat::platform::BuildOptions options;
        options.factories = chat::platform::ControlFactories{{}, &OutlinedPicture};
        dialog.SetBuildOptions(options);
    }
    if (!dialog.Create()) {
        std::fprintf(stderr, "%s\n", qPrintable(dialog.CreateError()));
        return 1;
    }
    dialog.move(0, 0);
    dialog.show();
    const int quitAt = int(args.indexOf(QStringLiteral("--quit-after")));
    if (quitAt > 0 && quitAt + 1 < args.size())
        QTimer::singleShot(args[quitAt + 1].toInt(), &app, &QApplication::quit);
    QObject::connect(&dialog, &QDialog::finished, &app, &QApplication::quit);
    return app.exec();
}
