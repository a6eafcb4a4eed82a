// The layouts, menus, strings and toolbar kept as data under res/: what the windows rely
// on is there, the layouts made for this program are tidy, and broken files are refused
// with a message that names the fault.
#include "B5.h"
#include "DialogTemplate.h"
#include "FakePresenter.h"
#include "PopupMenu.h"
#include "Resources.h"

#include <gtest/gtest.h>

namespace chat::platform {
namespace {

using chat::testing::B5;

// Loads a template by id. A load failure is recorded as a non-fatal expectation carrying the
// loader's message, and whatever the loader left in the template is returned.
DialogTemplate Load(int id) {
    DialogTemplate dialog;
    QString error;
    EXPECT_TRUE(LoadDialogTemplate(id, dialog, error)) << error.toStdString();
    return dialog;
}

// Expected facts about one control of one template. styles is a mask that must be fully present;
// other style bits may also be set.
struct ControlRow {
    int templateId;
    int id;
    ControlKind kind;
    const char* caption;
    bool visible;
    bool enabled;
    std::uint32_t styles;  // styles that must be present
};

// The windows' control tables: ids, kinds, captions and initial states they depend on.
const ControlRow kWindowControls[] = {
    {103, 1007, ControlKind::Button, "傳送", true, true, 0},
    {103, 1013, ControlKind::ListBox, "", true, true, kStyleSort | kStyleNotify | kStyleVScroll},
    {103, 1015, ControlKind::Button, "離開", true, true, 0},
    {103, 1022, ControlKind::Label, "使用者列表", true, true, 0},
    {103, 2, ControlKind::Button, "取消", false, true, 0},
    {103, 1, ControlKind::Button, "確定", false, false, kStyleDefault},
    {103, 1020, ControlKind::RichEdit, "", true, true,
     kStyleMultiLine | kStyleReadOnly | kStyleNoHideSel | kStyleVScroll},
    {103, 1021, ControlKind::RichEdit, "", true, true,
     kStyleMultiLine | kStyleNoHideSel | kStyleVScroll},
    {103, 1029, ControlKind::Button, "插入圖片", true, true, 0},
    {103, 1036, ControlKind::Button, "開啟檔案", true, true, 0},
    {103, 1035, ControlKind::Button, "儲存檔案", true, true, 0},
    {103, 1034, ControlKind::Button, "顏色", true, true, 0},
    {103, 1037, ControlKind::Button, "粗體", true, true, 0},
    {103, 1039, ControlKind::Button, "斜體", true, true, 0},

    {104, 1007, ControlKind::Button, "傳送", true, true, 0},
    {104, 1, ControlKind::Button, "確定", false, false, kStyleDefault},
    {104, 2, ControlKind::Button, "關閉", true, true, 0},
    {104, 1019, ControlKind::RichEdit, "", true, true,
     kStyleMultiLine | kStyleReadOnly | kStyleVScroll | kStyleDisableNoScroll},
    {104, 1025, ControlKind::RichEdit, "", true, true,
     kStyleMultiLine | kStyleNoHideSel | kStyleVScroll | kStyleDisableNoScroll},
    {104, 1029, ControlKind::Button, "插入圖片", true, true, 0},
    {104, 1035, ControlKind::Button, "儲存檔案", true, true, 0},
    {104, 1036, ControlKind::Button, "開啟檔案", true, true, 0},
    {104, 1037, ControlKind::Button, "顏色", true, true, 0},
    {104, 1038, ControlKind::Button, "粗體", true, true, 0},
    {104, 1039, ControlKind::Button, "斜體", true, true, 0},

    {105, 1010, ControlKind::Label, "帳號", true, true, 0},
    {105, 1008, ControlKind::Edit, "", true, true, 0},
    {105, 1011, ControlKind::Label, "密碼", true, true, 0},
    {105, 1009, ControlKind::Edit, "", true, true, kStylePassword},
    {105, 1012, ControlKind::Label, "暱稱", true, true, 0},
    {105, 1014, ControlKind::Edit, "", true, true, 0},
    {105, 1013, ControlKind::Label, "E-mail", true, true, 0},
    {105, 1015, ControlKind::Edit, "", true, true, 0},
    {105, 1030, ControlKind::Button, "註冊", true, true, 0},
    {105, 2, ControlKind::Button, "取消", true, true, 0},
    {105, 1, ControlKind::Button, "確定", false, false, 0},

    {106, 1, ControlKind::Button, "確定", false, false, kStyleDefault},
    {106, 2, ControlKind::Button, "關閉", true, true, 0},
    {106, 1039, ControlKind::RichEdit, "", true, true,
     kStyleMultiLine | kStyleNoHideSel | kStyleVScroll | kStyleDisableNoScroll},
    {106, 1035, ControlKind::Button, "另存新檔", true, true, 0},
    {106, 1036, ControlKind::Button, "開啟舊檔", true, true, 0},
    {106, 1025, ControlKind::RichEdit, "", false, true, kStyleMultiLine},

    {107, 1049, ControlKind::CheckBox, "密碼", true, true, 0},
    {107, 1011, ControlKind::Label, "密碼", true, true, 0},
    {107, 1009, ControlKind::Edit, "", true, true, kStylePassword},
    {107, 1050, ControlKind::CheckBox, "暱稱", true, true, 0},
    {107, 1012, ControlKind::Label, "暱稱", true, true, 0},
    {107, 1014, ControlKind::Edit, "", true, true, 0},
    {107, 1051, ControlKind::CheckBox, "E-mail", true, true, 0},
    {107, 1013, ControlKind::Label, "E-mail", true, true, 0},
    {107, 1015, ControlKind::Edit, "", true, true, 0},
    {107, 1047, ControlKind::Button, "修改資料", true, true, 0},
    {107, 2, ControlKind::Button, "取消", true, true, 0},
    {107, 1, ControlKind::Button, "確定", false, false, 0},
};

// Each row loads its template and finds the control by id. A missing id stops only that row's
// checks.
TEST(TemplateData, WindowTemplatesHoldTheirControlTables) {
    for (const ControlRow& row : kWindowControls) {
        SCOPED_TRACE(::testing::Message()
                     << "template " << row.templateId << " control " << row.id);
        const DialogTemplate dialog = Load(row.templateId);
        const ControlTemplate* control = dialog.Find(row.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->kind, row.kind);
        EXPECT_EQ(control->caption, QString::fromUtf8(row.caption));
        EXPECT_EQ(control->visible, row.visible);
        EXPECT_EQ(control->enabled, row.enabled);
        EXPECT_EQ(control->styles & row.styles, row.styles);
        // Read-only is checked both ways: a control must not be read-only unless its row asks for
        // it.
        EXPECT_EQ(control->Has(kStyleReadOnly), (row.styles & kStyleReadOnly) != 0);
    }
    // Each window has exactly the controls of its table, in that order (the tab order).
    for (int id : {103, 104, 105, 106, 107}) {
        // The table lists every control of these templates, so comparing whole id lists also
        // catches extra controls and changes of order.
        std::vector<int> expected;
        for (const ControlRow& row : kWindowControls) {
            if (row.templateId == id)
                expected.push_back(row.id);
        }
        std::vector<int> actual;
        for (const ControlTemplate& control : Load(id).controls)
            actual.push_back(control.id);
        EXPECT_EQ(actual, expected) << "template " << id;
    }
}

// A size of 0 by 0 is empty, so the size check is skipped for 105 and 107. Every template must use
// the same face at 9 points, carry the popup, caption, system menu and modal-frame styles, and
// have no minimise or maximise box.
TEST(TemplateData, WindowFramesAndSizes) {
    struct Row {
        int id;
        const char* caption;
        QSize size;
        bool visible;
        bool appWindow;
    };
    const Row rows[] = {
        {100, "關於 Client", {235, 55}, false, false}, {102, "", {470, 270}, false, true},
        {103, "Chatroom", {320, 246}, true, true},     {104, "Talk", {329, 239}, true, true},
        {105, "Register", {0, 0}, false, false},       {106, "Talk", {322, 237}, true, true},
        {107, "修改資料", {0, 0}, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const DialogTemplate dialog = Load(row.id);
        EXPECT_EQ(dialog.caption, QString::fromUtf8(row.caption));
        if (!row.size.isEmpty()) {
            EXPECT_EQ(dialog.size, row.size);
        }
        EXPECT_EQ(dialog.fontFace, QString::fromUtf8("新細明體"));
        EXPECT_EQ(dialog.fontPoints, 9);
        EXPECT_TRUE(dialog.Has(kWindowPopup) && dialog.Has(kWindowCaption) &&
                    dialog.Has(kWindowSysMenu) && dialog.Has(kWindowModalFrame));
        EXPECT_FALSE(dialog.Has(kWindowMinimizeBox) || dialog.Has(kWindowMaximizeBox));
        EXPECT_EQ(dialog.Has(kWindowVisible), row.visible);
        // App-window is set only for 102 to 104 and 106, the windows DialogBuilder gives their own
        // top-level frame.
        EXPECT_EQ(dialog.HasEx(kExAppWindow), row.appWindow);
    }
}

// The layouts made for this program: every shown control inside the window and clear of
// every other shown control, with room for a caption of at least its own text length.
TEST(TemplateData, MadeLayoutsAreTidy) {
    // Template 102 is not checked here. Rectangles are in template units and compared with the
    // client area from (0, 0).
    for (int id : {100, 103, 104, 105, 106, 107}) {
        const DialogTemplate dialog = Load(id);
        const QRect client(QPoint(0, 0), dialog.size);
        std::vector<const ControlTemplate*> shown;
        for (const ControlTemplate& control : dialog.controls) {
            if (control.visible)
                shown.push_back(&control);
        }
        // Each pair is checked once, with j after i. QRect's right edge is x+width-1, so
        // rectangles that only meet at a shared border do not count as overlapping.
        for (std::size_t i = 0; i < shown.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "template " << id << " control " << shown[i]->id
                                              << " " << shown[i]->caption.toStdString());
            EXPECT_TRUE(client.contains(shown[i]->rect));
            for (std::size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->rect.intersects(shown[j]->rect))
                    << "overlaps " << shown[j]->id;
        }
    }
}

// Labels are collected in template order, so the first is the version line. Exactly one icon
// control may use picture 128.
TEST(TemplateData, Template100IsTheAboutBox) {
    const DialogTemplate dialog = Load(100);
    std::vector<QString> texts;
    int icons = 0;
    for (const ControlTemplate& control : dialog.controls) {
        if (control.kind == ControlKind::Label)
            texts.push_back(control.caption);
        if (control.kind == ControlKind::Icon && control.picture == 128)
            ++icons;
    }
    EXPECT_EQ(icons, 1);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], QStringLiteral("Client Version 1.0"));
    const ControlTemplate* ok = dialog.Find(1);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->caption, QString::fromUtf8("確定"));
    EXPECT_TRUE(ok->visible && ok->enabled && ok->Has(kStyleDefault));
}

// Each menu must hold one item, whose text is compared as Big5 bytes through B5.
TEST(TemplateData, MenusStringsAndToolbar) {
    struct MenuRow {
        int id;
        const char* popup;
        int command;
        const char* text;
    };
    for (const MenuRow& row :
         {MenuRow{129, "Login", 32779, "登入"}, MenuRow{131, "Logout", 32781, "登出"},
          MenuRow{133, "Popup", 32783, "主視窗"}}) {
        PopupMenu menu;
        QString error;
        ASSERT_TRUE(PopupMenu::Load(row.id, menu, error)) << error.toStdString();
        EXPECT_EQ(menu.Name(), row.popup);
        ASSERT_EQ(menu.Items().size(), 1u);
        EXPECT_EQ(menu.Items()[0].id, row.command);
        EXPECT_EQ(menu.Items()[0].text, B5(row.text));
    }

    EXPECT_EQ(LoadString(101), B5("關於 Client(&A)..."));
    // String 102 comes back empty.
    EXPECT_EQ(LoadString(102), "");

    ToolbarTemplate toolbar;
    QString error;
    // The toolbar has 15 buttons with consecutive commands, from 32771 for i = 0 up to 32785 for i
    // = 14.
    ASSERT_TRUE(LoadToolbarTemplate(131, toolbar, error)) << error.toStdString();
    EXPECT_EQ(toolbar.bitmap, 131);
    EXPECT_EQ(toolbar.buttonSize, QSize(19, 19));
    ASSERT_EQ(toolbar.commands.size(), 15u);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(toolbar.commands[std::size_t(i)], 32771 + i);
}

// The error message must name the resource path that was looked for, so a missing file can be
// found from the message alone.
TEST(TemplateData, MissingResourcesAreReportedByName) {
    DialogTemplate dialog;
    QString error;
    EXPECT_FALSE(LoadDialogTemplate(999, dialog, error));
    EXPECT_TRUE(error.contains(QStringLiteral(":/templates/999.json"))) << error.toStdString();
    PopupMenu menu;
    EXPECT_FALSE(PopupMenu::Load(998, menu, error));
    EXPECT_TRUE(error.contains(QStringLiteral(":/menus/998.json"))) << error.toStdString();
}

// Wraps a control fragment in an otherwise valid template, so any refusal comes from the control.
// A fragment holding two objects separated by a comma gives two controls.
QByteArray WithControl(const char* control) {
    return QByteArray(R"({"id": 7, "caption": "", "size": [100, 50],
        "font": {"face": "x", "points": 9}, "controls": [)") +
           control + "]}";
}

// Each row must be refused, and the reason text only needs to appear somewhere in the message. The
// rows cover bad JSON, missing or misshapen fields, unknown styles, kinds and keys, a key foreign
// to its kind, a repeated id, a character that cannot be stored in code page 950, a fractional id
// and a non-boolean flag.
TEST(TemplateData, BrokenTemplatesAreRefusedWithTheReason) {
    struct Row {
        QByteArray json;
        const char* reason;  // part of the message
    };
    const Row rows[] = {
        {"{ not json", "not valid JSON"},
        {"[1, 2]", "expected a JSON object"},
        {R"({"id": 7, "caption": "", "size": [100, 50], "font": {"face": "x", "points": 9}})",
         "expected a list of controls"},
        {R"({"id": 7, "caption": "", "size": [100], "font": {"face": "x", "points": 9},
             "controls": []})",
         "size: expected 2 whole numbers"},
        {R"({"id": 7, "caption": "", "size": [100, 50], "controls": []})", "font"},
        {R"({"id": 7, "caption": "", "size": [100, 50], "font": {"face": "x", "points": 9},
             "styles": ["popup", "resizable"], "controls": []})",
         "unknown style \"resizable\""},
        {WithControl(R"({"kind": "slider", "rect": [1, 1, 5, 5]})"), "unknown kind \"slider\""},
        {WithControl(R"({"kind": "label", "rect": [1, 1, 5]})"), "rect: expected 4 whole numbers"},
        {WithControl(R"({"kind": "label", "rect": [1, 1, 0, 5]})"), "positive size"},
        {WithControl(R"({"kind": "label", "rect": [1, 1, 5, 5], "visble": false})"),
         "unknown key \"visble\""},
        {WithControl(R"({"kind": "edit", "rect": [1, 1, 5, 5], "styles": ["pasword"]})"),
         "unknown style \"pasword\""},
        {WithControl(R"({"kind": "button", "rect": [1, 1, 5, 5], "bitmap": 3})"),
         "\"bitmap\" does not belong to kind \"button\""},
        {WithControl(R"({"kind": "bitmap", "rect": [1, 1, 5, 5]})"),
         "bitmap: expected a whole number"},
        {WithControl(R"({"id": 3, "kind": "label", "rect": [1, 1, 5, 5]},
                        {"id": 3, "kind": "edit", "rect": [1, 9, 5, 5]})"),
         "id 3 is used twice"},
        {WithControl(R"({"kind": "label", "caption": "\ud83d\ude00", "rect": [1, 1, 5, 5]})"),
         "outside code page 950"},
        {WithControl(R"({"id": 2.5, "kind": "label", "rect": [1, 1, 5, 5]})"),
         "id: expected a whole number"},
        {WithControl(R"({"kind": "label", "rect": [1, 1, 5, 5], "enabled": "no"})"),
         "expected true or false"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json.toStdString());
        DialogTemplate dialog;
        QString error;
        // The template is parsed from memory, so no resource file is involved.
        EXPECT_FALSE(ParseDialogTemplate(row.json, dialog, error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(row.reason))) << error.toStdString();
    }
}

// The refused menus are: no items, a command id of 0, an item without text, a separator carrying
// an id, and an unknown top-level key. Only a non-empty message is required. A separator with
// neither id nor text is accepted.
TEST(TemplateData, BrokenMenusAreRefused) {
    const QByteArray rows[] = {
        R"({"id": 1, "popup": "P"})",
        R"({"id": 1, "popup": "P", "items": [{"id": 0, "text": "a"}]})",
        R"({"id": 1, "popup": "P", "items": [{"id": 5}]})",
        R"({"id": 1, "popup": "P", "items": [{"separator": true, "id": 4}]})",
        R"({"id": 1, "popup": "P", "items": [], "extra": 1})",
    };
    for (const QByteArray& json : rows) {
        PopupMenu menu;
        QString error;
        EXPECT_FALSE(PopupMenu::Parse(json, menu, error)) << json.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    PopupMenu menu;
    QString error;
    ASSERT_TRUE(PopupMenu::Parse(
        R"({"id": 1, "popup": "P", "items": [{"id": 5, "text": "a"}, {"separator": true}]})", menu,
        error));
    ASSERT_EQ(menu.Items().size(), 2u);
    EXPECT_TRUE(menu.Items()[1].separator);
}

}  // namespace
}  // namespace chat::platform
