// Every dialog of vexlo and kessa on the Qt display shows its texts whole: no static text is
// cut by its box, and a list box shows whole lines only, as the system's list boxes did.
#include "qt_fixture.h"

#include "w16/app.h"

#include <QLabel>
#include <QListWidget>

#include <fstream>
#include <sstream>

using namespace w16qt;

namespace {

struct Program {
    const char* name;
    const char* resources; // the resource script, or a path to read it from
    bool fromFile;
    std::vector<const char*> dialogs;
};

const Program kPrograms[] = {
    {"vexlo", W16_RESOURCE_SCRIPT, false, {"#100", "SetBreakpoint", "AtomSingleStep"}},
    {"kessa", KESSA_RESOURCES, true, {"#100"}},
};

BOOL Shown(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG;
}

class QtTextsFit : public QtTest, public ::testing::WithParamInterface<Program> {
  protected:
    const char* Resources() override {
        if (!GetParam().fromFile) return GetParam().resources;
        std::ifstream in(GetParam().resources);
        std::stringstream text;
        text << in.rdbuf();
        script = text.str();
        return script.c_str();
    }
    std::string script;
};

TEST_P(QtTextsFit, EveryDialogShowsItsTextsWholeAndItsListsWholeLines) {
    int texts = 0;
    for (const char* name : GetParam().dialogs) {
        SCOPED_TRACE(name);
        HWND dialog = CreateDialog(instance, name, 0, Shown);
        ASSERT_NE(dialog, 0);
        ShowWindow(dialog, SW_SHOW);
        Settle();
        for (HWND control : w16::qt::ChildrenOf(dialog)) {
            QWidget* w = w16::qt::ControlOf(control);
            if (auto* label = qobject_cast<QLabel*>(w)) {
                if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
                texts++;
                // A line is shown when at least its upper half is inside the box (the
                // templates give a line exactly the font's height).
                int needed = label->wordWrap() ? label->heightForWidth(label->width())
                                               : label->sizeHint().height();
                int line = label->fontMetrics().lineSpacing();
                EXPECT_LE(needed, label->height() + line / 2)
                    << label->text().toStdString() << " loses a line";
                if (!label->wordWrap()) {
                    EXPECT_LE(label->sizeHint().width(), label->width())
                        << label->text().toStdString() << " is cut";
                }
            } else if (auto* list = qobject_cast<QListWidget*>(w)) {
                list->addItem(QStringLiteral("An item"));
                int row = list->sizeHintForRow(0);
                ASSERT_GT(row, 0);
                EXPECT_EQ(list->viewport()->height() % row, 0)
                    << "a half line: " << list->viewport()->height() << " pixels for lines of "
                    << row;
                list->clear();
            }
        }
        DestroyWindow(dialog);
        Settle();
    }
    EXPECT_GT(texts, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, QtTextsFit, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
