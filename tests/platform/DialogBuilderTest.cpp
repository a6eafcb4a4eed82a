// Building windows from templates: every control of the main window's template with its
// kind, caption and state; geometry from the font's base units; tab order; the control
// factories; window frames.
#include "DialogBuilder.h"
#include "OwnerDrawButton.h"
#include "SortedListBox.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <map>

namespace chat::platform {
namespace {

// Loads a template by id. A load failure is recorded as a non-fatal expectation carrying the
// loader's message, and whatever the loader left in the template is still returned, so the calling
// test goes on and fails in its own later checks.
DialogTemplate Load(int id) {
    DialogTemplate dialog;
    QString error;
    EXPECT_TRUE(LoadDialogTemplate(id, dialog, error)) << error.toStdString();
    return dialog;
}

// Builds a font of the templates' face at an exact pixel size, so the geometry test can compare a
// 12 px build with a 24 px one. InstallFontSubstitutes runs on every call, before the QFont is
// made.
QFont PixelFont(int pixels) {
    InstallFontSubstitutes();
    QFont font(QString::fromUtf8("新細明體"));
    font.setPixelSize(pixels);
    return font;
}

// Maps each control id to its widget. Controls with kNoId are left out, so unnamed labels can
// never be looked up. Callers index the map with operator[], which yields nullptr for an id that
// was not built.
std::map<int, QWidget*> ById(const BuiltDialog& built) {
    std::map<int, QWidget*> controls;
    for (const BuiltControl& control : built.controls) {
        if (control.id != kNoId)
            controls[control.id] = control.widget;
    }
    return controls;
}

// The kinds of widget the main-window table expects. ExpectWidget turns each kind into a Qt class
// check and property checks.
enum class Widget {
    Label,
    Picture,
    LineEdit,
    Password,
    MultiLineLog,
    ListBox,
    OwnerDraw,
    PushButton
};

// One expected control of template 102. Rows are compared by index with the built controls, so the
// table order must be the build order. The caption is UTF-8, and visible and enabled are the
// states straight after building.
struct MainWindowRow {
    int id;
    Widget widget;
    const char* caption;
    bool visible;
    bool enabled;
};

// Template 102 as the main window relies on it.
const MainWindowRow kMainWindow[] = {
    {1048, Widget::Picture, "", true, true},
    {1049, Widget::Picture, "", true, true},
    {1050, Widget::Picture, "", true, true},
    {1056, Widget::Picture, "", true, true},
    {1051, Widget::Picture, "", true, true},
    {1052, Widget::Picture, "", true, true},
    {1053, Widget::Picture, "", true, true},
    {1054, Widget::Picture, "", true, true},
    {1057, Widget::Picture, "", true, true},
    {1030, Widget::OwnerDraw, "註冊", true, true},
    {1006, Widget::OwnerDraw, "登入", true, true},
    {1023, Widget::OwnerDraw, "結束", true, true},
    {1055, Widget::OwnerDraw, "修改資料", true, true},
    {1015, Widget::OwnerDraw, "新增", true, true},
    {1021, Widget::OwnerDraw, "進入", true, true},
    {1017, Widget::OwnerDraw, "刪除", true, true},
    {1037, Widget::OwnerDraw, "廣播", true, true},
    {1036, Widget::OwnerDraw, "檔案...", true, true},
    {1000, Widget::Label, "Server IP", true, true},
    {1003, Widget::LineEdit, "", true, true},
    {1010, Widget::Label, "帳號", true, true},
    {1008, Widget::LineEdit, "", true, true},
    {1011, Widget::Label, "密碼", true, true},
    {1009, Widget::Password, "", true, true},
    {kNoId, Widget::Label, "開包廂名", true, true},
    {1020, Widget::LineEdit, "", true, true},
    {1014, Widget::Label, "聊天室", true, true},
    {kNoId, Widget::Label, "列表", true, true},
    {1012, Widget::ListBox, "", true, true},
    {1047, Widget::Label, "", true, true},
    {1058, Widget::Label, "", false, true},  // the status line while reconnecting
    {1016, Widget::Label, "線上", true, true},
    {kNoId, Widget::Label, "使用者", true, true},
    {1013, Widget::ListBox, "", true, true},
    {1045, Widget::Label, "", true, true},
    {1046, Widget::Label, "", true, true},
    {1018, Widget::Label, "廣播訊息", true, true},
    {1044, Widget::LineEdit, "", true, true},
    {1043, Widget::MultiLineLog, "", true, true},
    {1024, Widget::LineEdit, "", false, true},
    {1, Widget::PushButton, "確定", false, false},
    {2, Widget::PushButton, "取消", false, true},
};

// Checks the class of the widget with qobject_cast and then the properties for that kind. An
// ASSERT_NE failure returns only from this helper, so the calling loop still goes on to the next
// row.
void ExpectWidget(QWidget* widget, Widget expected, const QString& caption) {
    switch (expected) {
    // Labels must use plain text, so a caption containing markup characters is shown as written.
    case Widget::Label: {
        auto* label = qobject_cast<QLabel*>(widget);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), caption);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        break;
    }
    // A picture is a QLabel like a caption label, but it must have empty text and its format is
    // not checked.
    case Widget::Picture:
        ASSERT_NE(qobject_cast<QLabel*>(widget), nullptr);
        EXPECT_TRUE(qobject_cast<QLabel*>(widget)->text().isEmpty());
        break;
    case Widget::LineEdit:
    case Widget::Password: {
        auto* edit = qobject_cast<QLineEdit*>(widget);
        ASSERT_NE(edit, nullptr);
        // One comparison covers both kinds: password echo must be on for Password and off for
        // LineEdit.
        EXPECT_EQ(edit->echoMode() == QLineEdit::Password, expected == Widget::Password);
        EXPECT_FALSE(edit->isReadOnly());
        break;
    }
    case Widget::MultiLineLog: {
        auto* edit = qobject_cast<QPlainTextEdit*>(widget);
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(edit->isReadOnly());
        EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        break;
    }
    // Adding "b" and then "a" and finding "a" at index 0 proves the list sorts. Reset then empties
    // it, so the widget ends with no entries.
    case Widget::ListBox: {
        auto* list = qobject_cast<SortedListBox*>(widget);
        ASSERT_NE(list, nullptr);
        list->Add("b");
        list->Add("a");
        EXPECT_EQ(list->TextAt(0), "a");  // sorted
        list->Reset();
        break;
    }
    // Owner-draw buttons must take no focus, which keeps them out of the tab chain checked in
    // TabOrderIsTemplateOrder.
    case Widget::OwnerDraw:
        ASSERT_NE(qobject_cast<OwnerDrawButton*>(widget), nullptr);
        EXPECT_EQ(qobject_cast<QPushButton*>(widget)->text(), caption);
        EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus);
        break;
    // A plain push button must not be an OwnerDrawButton, so OK and Cancel stay ordinary buttons.
    case Widget::PushButton:
        ASSERT_NE(qobject_cast<QPushButton*>(widget), nullptr);
        EXPECT_EQ(qobject_cast<OwnerDrawButton*>(widget), nullptr);
        EXPECT_EQ(qobject_cast<QPushButton*>(widget)->text(), caption);
        break;
    }
}

// The count must equal the table, and then each row is checked in order: the id both in
// BuiltControl and through ControlId on the widget, the host as parent, the kind, and the initial
// visible and enabled states.
TEST(DialogBuilder, MainWindowTemplateBuildsEveryControl) {
    QWidget host;
    const BuiltDialog built = BuildDialog(Load(102), host);
    ASSERT_EQ(built.controls.size(), std::size(kMainWindow));
    for (std::size_t i = 0; i < built.controls.size(); ++i) {
        const MainWindowRow& row = kMainWindow[i];
        SCOPED_TRACE(::testing::Message() << "control " << i << " id " << row.id);
        QWidget* widget = built.controls[i].widget;
        EXPECT_EQ(built.controls[i].id, row.id);
        EXPECT_EQ(ControlId(widget), row.id);
        EXPECT_EQ(widget->parentWidget(), &host);
        ExpectWidget(widget, row.widget, QString::fromUtf8(row.caption));
        // isHidden is used rather than isVisible because host is never shown, so isVisible would
        // be false for every control.
        EXPECT_EQ(!widget->isHidden(), row.visible);
        EXPECT_EQ(widget->isEnabled(), row.enabled);
    }
    // No button of 102 is marked default, so OK (1) is the default command.
    EXPECT_TRUE(qobject_cast<QPushButton*>(ById(built)[1])->isDefault());
    // Template 102 has an empty caption, and the host's title stays empty.
    EXPECT_EQ(host.windowTitle(), QString());
}

// TemplateFont turns the template's face and points into a QFont. The resolved family must contain
// "UMing", and the point size must keep the template's 9.
TEST(DialogBuilder, DialogFontIsTheStandIn) {
    const QFont font = TemplateFont(Load(102));
    EXPECT_TRUE(QFontInfo(font).family().contains(QStringLiteral("UMing")))
        << QFontInfo(font).family().toStdString();
    EXPECT_EQ(font.pointSize(), 9);
}

TEST(DialogBuilder, MulDivRoundsHalfAwayFromZero) {
    struct Row {
        int number, numerator, denominator, expected;
    };
    for (const Row& row : {Row{10, 6, 4, 15}, Row{13, 6, 4, 20}, Row{13, 5, 4, 16},
                           Row{7, 13, 8, 11}, Row{9, 12, 8, 14}, Row{-13, 6, 4, -20},
                           Row{13, -6, 4, -20}, Row{5, 3, 0, 0}, Row{0, 7, 4, 0}}) {
        EXPECT_EQ(MulDiv(row.number, row.numerator, row.denominator), row.expected)
            << row.number << "*" << row.numerator << "/" << row.denominator;
    }
}

// Converts a template rectangle to pixels: x and width by cx/4, y and height by cy/8. With cx 6
// and cy 16, a width of 470 becomes 705 and a height of 270 becomes 540.
QRect Expected(const QRect& r, BaseUnits units) {
    return QRect(MulDiv(r.x(), units.cx, 4), MulDiv(r.y(), units.cy, 8),
                 MulDiv(r.width(), units.cx, 4), MulDiv(r.height(), units.cy, 8));
}

// Every rectangle follows the font: x*cx/4, y*cy/8 from the measured base units, so a
// font twice as large gives base units and rectangles about twice as large.
TEST(DialogBuilder, GeometryScalesWithTheFont) {
    const DialogTemplate dialog = Load(102);
    QWidget small;
    QWidget large;
    // The same template is built twice, differing only in the font passed through BuildOptions.
    const BuiltDialog a = BuildDialog(dialog, small, BuildOptions{PixelFont(12), std::nullopt});
    const BuiltDialog b = BuildDialog(dialog, large, BuildOptions{PixelFont(24), std::nullopt});

    // The horizontal unit is the rounded average width of the 52 letters. The total advance
    // divided by 26 is twice the average; adding 1 and halving rounds it. For example, an advance
    // of 312 gives 312/26 = 12 and then (12+1)/2 = 6.
    const QFontMetrics metrics(PixelFont(12));
    EXPECT_EQ(a.units.cx, (metrics.horizontalAdvance(QStringLiteral(
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                               26 +
                           1) /
                              2);
    // The vertical unit is the full line height of the font.
    EXPECT_EQ(a.units.cy, metrics.height());
    // At twice the pixel size the units are about double. The tolerance of 1 for cx and 2 for cy
    // allows for rounding and for line height not scaling exactly.
    EXPECT_NEAR(b.units.cx, 2 * a.units.cx, 1);
    EXPECT_NEAR(b.units.cy, 2 * a.units.cy, 2);

    for (const auto& [host, built] : {std::pair<QWidget*, const BuiltDialog*>{&small, &a},
                                      std::pair<QWidget*, const BuiltDialog*>{&large, &b}}) {
        // The host's client area is template 102's 470 by 270 units converted with the same units.
        EXPECT_EQ(host->size(), Expected(QRect(0, 0, 470, 270), built->units).size());
        for (std::size_t i = 0; i < dialog.controls.size(); ++i) {
            const ControlTemplate& control = dialog.controls[i];
            if (control.kind == ControlKind::Bitmap)
                continue;  // sized by their pictures once the pictures exist
            SCOPED_TRACE(::testing::Message() << "control " << control.id);
            // The same index i is used in the template and in the build, because the builder makes
            // one control per template control, in template order.
            EXPECT_EQ(built->controls[i].widget->geometry(), Expected(control.rect, built->units));
        }
    }
    // List box 1013, measured in pixels, must at least double with the font, less 2 pixels for
    // rounding on each side.
    const QRect list = ById(a)[1013]->geometry();
    const QRect listLarge = ById(b)[1013]->geometry();
    EXPECT_GE(listLarge.width(), 2 * list.width() - 2);
    EXPECT_GE(listLarge.height(), 2 * list.height() - 2);
}

// For each template, the expected order is the built controls that accept Tab focus, in build
// order. The focus chain is then walked once round from the first of them, keeping only widgets
// with an id and Tab focus, because the chain also holds other widgets.
TEST(DialogBuilder, TabOrderIsTemplateOrder) {
    for (int id : {102, 103, 105, 107}) {
        SCOPED_TRACE(id);
        const DialogTemplate dialog = Load(id);
        QWidget host;
        const BuiltDialog built = BuildDialog(dialog, host);
        std::vector<int> expected;
        for (const BuiltControl& control : built.controls) {
            if (control.widget->focusPolicy() & Qt::TabFocus)
                expected.push_back(control.id);
        }
        // At least three tab stops are needed for the order to be meaningful.
        ASSERT_GE(expected.size(), 3u);
        std::vector<int> chain;
        QWidget* start = ById(built)[expected.front()];
        QWidget* widget = start;
        // The focus chain is circular, so the walk ends when it comes back to the widget it
        // started from.
        do {
            if (ControlId(widget) != kNoId && (widget->focusPolicy() & Qt::TabFocus))
                chain.push_back(ControlId(widget));
            widget = widget->nextInFocusChain();
        } while (widget != start);
        EXPECT_EQ(chain, expected);
    }
}

// What the user reads must be readable at the dialog font: captions of shown labels,
// buttons and check boxes fit their controls.
TEST(DialogBuilder, ShownCaptionsFitTheirControls) {
    // Hidden controls, empty captions and owner-draw buttons, whose text the builder does not lay
    // out, are skipped. A check box is judged by its size hint, which includes the box. A push
    // button needs 8 pixels beyond the text and the full line height. Other captions need the text
    // width and may be up to 2 pixels short of the line height.
    for (int id : {100, 102, 103, 104, 105, 106, 107}) {
        const DialogTemplate dialog = Load(id);
        QWidget host;
        const BuiltDialog built = BuildDialog(dialog, host);
        for (std::size_t i = 0; i < built.controls.size(); ++i) {
            const ControlTemplate& control = dialog.controls[i];
            QWidget* widget = built.controls[i].widget;
            if (!control.visible || control.caption.isEmpty() || control.Has(kStyleOwnerDraw))
                continue;
            SCOPED_TRACE(::testing::Message()
                         << "template " << id << " " << control.caption.toStdString());
            const QFontMetrics metrics(widget->font());
            const int text = metrics.horizontalAdvance(control.caption);
            if (auto* box = qobject_cast<QCheckBox*>(widget)) {
                EXPECT_LE(box->sizeHint().width(), box->width());
            } else if (qobject_cast<QPushButton*>(widget) != nullptr) {
                EXPECT_LE(text + 8, widget->width());
                EXPECT_LE(metrics.height(), widget->height());
            } else {
                EXPECT_LE(text, widget->width());
                EXPECT_LE(metrics.height(), widget->height() + 2);
            }
        }
    }
}

// A distinct subclass, so dynamic_cast can show that the builder kept the factory's widget rather
// than making its own QTextEdit.
class RecordingRichEdit : public QTextEdit {
public:
    using QTextEdit::QTextEdit;
};

TEST(DialogBuilder, FactoriesMakeRichEditsAndPictures) {
    std::vector<int> richEdits;
    ControlFactories factories;
    // The rich-edit factory records each id it is asked for. The vector is captured by reference
    // and is only used while this test runs.
    factories.richEdit = [&](const ControlTemplate& control, QWidget* parent) -> QTextEdit* {
        richEdits.push_back(control.id);
        return new RecordingRichEdit(parent);
    };
    // The picture factory gives every picture control a 55 by 57 pixmap, so the size the builder
    // leaves can be recognised.
    factories.picture = [](const ControlTemplate&, QWidget* parent) {
        auto* label = new QLabel(parent);
        QPixmap face(55, 57);
        face.fill(Qt::red);
        label->setPixmap(face);
        return label;
    };

    QWidget room;
    const BuiltDialog built = BuildDialog(Load(103), room, BuildOptions{std::nullopt, factories});
    // Template 103's two rich edits reach the factory in template order. The builder still applies
    // the template's styles to the widgets it gets back: only display 1020 is read-only, and its
    // scroll bar is shown only as needed.
    EXPECT_EQ(richEdits, (std::vector<int>{1020, 1021}));
    auto* display = dynamic_cast<RecordingRichEdit*>(ById(built)[1020]);
    auto* input = dynamic_cast<RecordingRichEdit*>(ById(built)[1021]);
    ASSERT_NE(display, nullptr);
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(display->isReadOnly());
    EXPECT_FALSE(input->isReadOnly());
    EXPECT_EQ(display->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

    // A picture label takes its picture's size at the template's position.
    QWidget main;
    const BuiltDialog withFaces =
        BuildDialog(Load(102), main, BuildOptions{std::nullopt, factories});
    // The picture label keeps its pixmap's size rather than the template's 37 by 38, but it takes
    // the template's top-left corner converted through the build's units.
    QWidget* label = ById(withFaces)[1049];
    EXPECT_EQ(label->size(), QSize(55, 57));
    EXPECT_EQ(label->pos(), ToPixels(QRect(49, 13, 37, 38), withFaces.units).topLeft());

    // Without a factory, a talk window's display has its scroll bar always shown, and a
    // picture that is not part of the build leaves an empty label of the template's size.
    QWidget talk;
    // No factories are given here, so the builder makes its own rich edit for 1019, with its
    // scroll bar always shown.
    const BuiltDialog plain = BuildDialog(Load(104), talk);
    EXPECT_EQ(qobject_cast<QTextEdit*>(ById(plain)[1019])->verticalScrollBarPolicy(),
              Qt::ScrollBarAlwaysOn);
    // A one-control template parsed from text, whose bitmap id has no picture in this build.
    DialogTemplate missing;
    QString error;
    ASSERT_TRUE(ParseDialogTemplate(R"({"id": 1, "caption": "", "size": [50, 50],
        "font": {"face": "x", "points": 9},
        "controls": [{"id": 5, "kind": "bitmap", "bitmap": 9999, "rect": [4, 8, 20, 16]}]})",
                                    missing, error))
        << error.toStdString();
    QWidget host;
    const BuiltDialog none = BuildDialog(missing, host);
    // The label keeps a null pixmap, and its geometry is the template rectangle in pixels, not a
    // picture size.
    EXPECT_TRUE(qobject_cast<QLabel*>(none.controls[0].widget)->pixmap().isNull());
    EXPECT_EQ(none.controls[0].widget->geometry(), ToPixels(QRect(4, 8, 20, 16), none.units));
}

// Template 102 is marked as an app window and becomes a Qt::Window. Template 105 is not and
// becomes a Qt::Dialog. Both frames get a title and a close button but no minimise or maximise
// buttons.
TEST(DialogBuilder, WindowFramesFollowTheStyles) {
    QWidget main;
    BuildDialog(Load(102), main);
    EXPECT_EQ(main.windowType(), Qt::Window);  // own task bar button
    EXPECT_TRUE(main.windowFlags() & Qt::WindowTitleHint);
    EXPECT_TRUE(main.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(main.windowFlags() &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(main.minimumSize(), main.maximumSize());  // modal frame: fixed size

    QWidget reg;
    BuildDialog(Load(105), reg);
    EXPECT_EQ(reg.windowType(), Qt::Dialog);
    EXPECT_EQ(reg.windowTitle(), QStringLiteral("Register"));
}

}  // namespace
}  // namespace chat::platform
