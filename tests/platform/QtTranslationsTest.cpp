// Qt's own dialogs speak Traditional Chinese like the rest of the interface. A program of
// its own: the translation, once installed, holds for the whole process.
#include "CommonDialogs.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

TEST(QtTranslations, QtsOwnDialogsAreInTraditionalChinese) {
    const auto cancelText = [] {
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        return box.button(QDialogButtonBox::Cancel)->text();
    };
    EXPECT_EQ(cancelText(), "Cancel");
    ASSERT_TRUE(chat::platform::InstallQtTranslations());
    EXPECT_TRUE(chat::platform::InstallQtTranslations());  // a second call changes nothing
    EXPECT_EQ(cancelText(), QString::fromUtf8("取消"));
    // The file dialog that opens and saves message files, Qt's own widget.
    QFileDialog files(nullptr);
    files.setOption(QFileDialog::DontUseNativeDialog);
    EXPECT_EQ(files.labelText(QFileDialog::Reject), QString::fromUtf8("取消"));
}

}  // namespace
