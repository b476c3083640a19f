// The dialogs the driver runs itself: save file, font and colour, message boxes.
#include "w16/display/qt/qt_driver.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace w16::qt {

namespace {

// The colours the font dialog of the time offered, in its order.
struct NamedColour {
    // Plain Latin-1 text that RunFontDialog puts in the list as it stands.
    const char* name;
    // RGB leaves the top byte zero, so this compares equal only to a colour whose top byte has
    // been masked off, as RunFontDialog does.
    COLORREF colour;
};
const NamedColour kColours[] = {
    {"Black", RGB(0, 0, 0)},       {"Maroon", RGB(128, 0, 0)},    {"Green", RGB(0, 128, 0)},
    {"Olive", RGB(128, 128, 0)},   {"Navy", RGB(0, 0, 128)},      {"Purple", RGB(128, 0, 128)},
    {"Teal", RGB(0, 128, 128)},    {"Gray", RGB(128, 128, 128)},  {"Silver", RGB(192, 192, 192)},
    {"Red", RGB(255, 0, 0)},       {"Lime", RGB(0, 255, 0)},      {"Yellow", RGB(255, 255, 0)},
    {"Blue", RGB(0, 0, 255)},      {"Fuchsia", RGB(255, 0, 255)}, {"Aqua", RGB(0, 255, 255)},
    {"White", RGB(255, 255, 255)},
};

QIcon Swatch(COLORREF colour) {
    QPixmap pixmap(16, 12);
    pixmap.fill(ColourOf(colour));
    QPainter p(&pixmap);
    p.setPen(Qt::black);
    // A one-pixel pen paints one pixel beyond the given width and height, so 15 by 11 outlines the
    // whole 16 x 12 pixmap; 16 by 12 would lose the right and bottom edges.
    p.drawRect(0, 0, 15, 11);
    return QIcon(pixmap);
}

// The nearest folder that exists, from `folder` upwards.
QString ExistingFolder(const QString& folder) {
    QDir dir(folder.isEmpty() ? QDir::currentPath() : folder);
    QString path = dir.absolutePath();
    // Each turn drops the last part of the path: with only /home present, /home/a/b goes to
    // /home/a and then /home. The root is its own parent, so an unchanged path means there is
    // nothing further up and the current folder is used.
    while (!QDir(path).exists()) {
        QString up = QFileInfo(path).path();
        if (up == path) return QDir::currentPath();
        path = up;
    }
    return path;
}

QMessageBox::StandardButton StandardButtonOf(int id) {
    switch (id) {
    case IDOK:
        return QMessageBox::Ok;
    case IDCANCEL:
        return QMessageBox::Cancel;
    case IDABORT:
        return QMessageBox::Abort;
    case IDRETRY:
        return QMessageBox::Retry;
    case IDIGNORE:
        return QMessageBox::Ignore;
    case IDYES:
        return QMessageBox::Yes;
    case IDNO:
        return QMessageBox::No;
    // An id outside the seven still gets a button; RunMessageBox keeps the id itself in a map, so
    // the answer is not derived from this value.
    default:
        return QMessageBox::Ok;
    }
}

} // namespace

// Called by the timer of RunNative. It does nothing unless a native dialog is up, and pumping_
// keeps a second call out while the first is still serving, which can happen when the served work
// opens a dialog with its own timer.
void QtDriver::Pump() {
    if (pumping_ || nativeDepth_ == 0) return;
    pumping_ = true;
    Flush();
    input::ServeWhileNative();
    // What was served just now may have changed the windows again, so they are flushed a second
    // time without waiting for the next tick.
    Flush();
    pumping_ = false;
}

int QtDriver::RunNative(QDialog& dialog) {
    // The program's windows go on painting, and its timers and messages go on running, while
    // the person answers.
    QTimer pump;
    pump.setInterval(20);
    QObject::connect(&pump, &QTimer::timeout, this, [this] { Pump(); });
    pump.start();
    // A count and not a flag, because dialogs can nest: when an inner one closes, the outer one
    // must still be pumped.
    nativeDepth_++;
    int result = dialog.exec();
    nativeDepth_--;
    return result;
}

// Over the owner, and kept above it by the window system.
static void PlaceOver(QDialog& dialog, QWidget* owner) {
    if (!owner) return;
    // winId() forces the native window into being; until then windowHandle() may be null and no
    // transient parent could be set.
    dialog.winId();
    owner->winId();
    if (dialog.windowHandle() && owner->windowHandle())
        dialog.windowHandle()->setTransientParent(owner->windowHandle());
    // The dialog has not been shown yet, so it gets its real size here, before width() and
    // height() are used for centring.
    dialog.adjustSize();
    QRect o = owner->frameGeometry();
    QPoint at = o.center() - QPoint(dialog.width() / 2, dialog.height() / 2);
    // Never above or left of the screen, where its title bar could not be reached.
    if (QScreen* screen = owner->screen()) {
        QRect room = screen->availableGeometry();
        // The outer max has the last word: a dialog wider than the room starts at its left edge
        // and runs off to the right. With a room from 0 to 1919 and a dialog 400 wide, x stays
        // between 0 and 1519.
        at.setX(std::max(room.left(), std::min(at.x(), room.right() - dialog.width())));
        at.setY(std::max(room.top() + 20, std::min(at.y(), room.bottom() - dialog.height())));
    }
    dialog.move(at);
}

// Returns false when the person cancels, and path is then left as it was. With a script the answer
// comes from there and no dialog is built.
bool QtDriver::RunSaveDialog(const SaveDialogRequest& request, std::string& path) {
    if (script_) return ScriptSave(path);
    QFileDialog dialog(nullptr, Glyphs(request.title));
    dialog.setObjectName(QStringLiteral("w16save"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // An existing file is appended to unless the program asks for the question.
    if (!(request.flags & OFN_OVERWRITEPROMPT)) dialog.setOption(QFileDialog::DontConfirmOverwrite);

    // Start from the name the last refusal came back with, else from the program's.
    QString file = PathText(refusedPath_.empty() ? request.file : refusedPath_);
    // Used once: SaveRefused sets it for the next dialog only, and a later save starts from the
    // program's name again.
    refusedPath_.clear();
    QString folder = PathText(request.initialDir);
    // A folder in the file name wins over the initial folder of the request.
    if (file.contains(u'/')) folder = QFileInfo(file).path();
    QString name = QFileInfo(file).fileName();
    // A name such as *.txt is a filter and not a file, so it goes to the head of the filter list
    // and is not selected as a name below.
    bool pattern = name.contains(u'*') || name.contains(u'?');
    QStringList filters;
    if (pattern)
        filters << name;
    else if (!request.defExt.empty())
        filters << QStringLiteral("*.") + PathText(request.defExt);
    filters << QStringLiteral("All files (*)");
    dialog.setNameFilters(filters);
    // The folder comes before selectFile, since the bare name is looked up in the dialog's current
    // folder.
    dialog.setDirectory(ExistingFolder(folder));
    if (!pattern && !name.isEmpty()) dialog.selectFile(name);
    PlaceOver(dialog, TopWidgetOf(request.owner));

    if (RunNative(dialog) != QDialog::Accepted) return false;
    QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    path = PathBytes(chosen.first());
    return true;
}

// Tells the person why the save failed and keeps the path, so that the next RunSaveDialog opens
// with the same name and folder. With a script it becomes a script fault and no path is kept.
void QtDriver::SaveRefused(const SaveDialogRequest& request, const std::string& path,
                           const std::string& reason) {
    if (script_) return ScriptFault(0, "save refused: " + path + " (" + reason + ")");
    QString why = QString::fromStdString(reason);
    // An empty reason has no first character to raise.
    if (!why.isEmpty()) why[0] = why[0].toUpper();
    QMessageBox box(QMessageBox::Warning, Glyphs(request.title),
                    PathText(path) + QStringLiteral("\n") + why + QStringLiteral("."),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("w16refused"));
    PlaceOver(box, TopWidgetOf(request.owner));
    RunNative(box);
    refusedPath_ = path;
}

namespace {

// The font lists are a dialog of their own inside ours: Enter or Escape in one of their fields
// would close only them and leave the window empty. The keys are the outer dialog's: Enter is
// OK, Escape Cancel.
class OuterDialogKeys : public QObject {
  public:
    OuterDialogKeys(QDialog* outer, QObject* parent) : QObject(parent), outer_(outer) {}

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries KeypadModifier and still counts as plain Enter; with
        // Shift, Ctrl or Alt the key goes on to the inner dialog.
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            outer_->accept();
            return true;
        case Qt::Key_Escape:
            outer_->reject();
            return true;
        default:
            return false;
        }
    }

  private:
    // Not owned. The filter is a child of the font lists, which are a child of this dialog, so it
    // cannot outlive it.
    QDialog* outer_;
};

} // namespace

// On Cancel neither font nor colour is written. The colour is also left alone when the request
// lacks CF_EFFECTS, as no colour list is built then.
bool QtDriver::RunFontDialog(const FontDialogRequest& request, LOGFONT& font, COLORREF& colour) {
    if (script_) return ScriptFont(request, font, colour);
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("w16font"));
    dialog.setWindowTitle(QStringLiteral("Font"));
    auto* layout = new QVBoxLayout(&dialog);

    auto* fonts = new QFontDialog(&dialog);
    fonts->setObjectName(QStringLiteral("fonts"));
    // A QFontDialog is a window by default; as a plain widget it can sit in the layout of the
    // outer dialog.
    fonts->setWindowFlags(Qt::Widget);
    QFontDialog::FontDialogOptions options =
        QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog;
    if (request.flags & CF_FIXEDPITCHONLY) options |= QFontDialog::MonospacedFonts;
    fonts->setOptions(options);
    // A key that a field does not use travels up through its parents, so one filter here catches
    // it before the inner dialog's own key handling.
    fonts->installEventFilter(new OuterDialogKeys(&dialog, fonts));
    // Enter on a list item closes the inner dialog: that too is the outer one's OK.
    QObject::connect(fonts, &QDialog::finished, &dialog, [&dialog](int result) {
        if (result == QDialog::Accepted)
            dialog.accept();
        else
            dialog.reject();
    });
    fonts->setCurrentFont(DialogFontOf(request.font));
    // What the dialog makes of the starting font: when the person leaves it so, the program's
    // own LOGFONT comes back as it was, not a rounded copy of it.
    const QFont start = fonts->currentFont();
    layout->addWidget(fonts);

    QComboBox* colours = nullptr;
    if (request.flags & CF_EFFECTS) {
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(QStringLiteral("&Color:"), &dialog);
        colours = new QComboBox(&dialog);
        colours->setObjectName(QStringLiteral("colour"));
        label->setBuddy(colours);
        // Only the low 24 bits hold the colour: 0x02FF0000 becomes 0x00FF0000 and so matches Blue.
        COLORREF start = request.colour & 0x00FFFFFF;
        int current = -1;
        for (const NamedColour& c : kColours) {
            // The count before the item is added is the index it will get: 0 for Black, 12 for
            // Blue.
            if (c.colour == start) current = colours->count();
            colours->addItem(Swatch(c.colour), QString::fromLatin1(c.name), (uint)c.colour);
        }
        // A colour outside the table, such as RGB(1, 2, 3), gets an entry of its own at index 16,
        // so pressing OK without touching the list returns it unchanged.
        if (current < 0) {
            current = colours->count();
            colours->addItem(Swatch(start), QStringLiteral("Custom"), (uint)start);
        }
        colours->setCurrentIndex(current);
        row->addWidget(label);
        row->addWidget(colours, 1);
        row->addStretch(2);
        layout->addLayout(row);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    PlaceOver(dialog, TopWidgetOf(request.owner));

    if (RunNative(dialog) != QDialog::Accepted) return false;
    QFont chosen = fonts->currentFont();
    // Weight and italic are covered by the style name.
    bool untouched = chosen.family() == start.family() && chosen.styleName() == start.styleName() &&
                     chosen.pointSize() == start.pointSize() &&
                     chosen.underline() == start.underline() &&
                     chosen.strikeOut() == start.strikeOut();
    // Without CF_INITTOLOGFONTSTRUCT the program gave no starting font to hand back, so the choice
    // is converted even if untouched.
    font = untouched && (request.flags & CF_INITTOLOGFONTSTRUCT) ? request.font
                                                                 : LogFontOf(chosen, request.font);
    if (colours) colour = (COLORREF)colours->currentData().toUInt();
    return true;
}

int QtDriver::RunMessageBox(const MessageBoxRequest& request) {
    if (script_) return ScriptMessage(request);
    QMessageBox box;
    box.setObjectName(QStringLiteral("w16message"));
    box.setWindowTitle(Glyphs(request.caption));
    // Otherwise Qt guesses the format, and a text that looks like HTML would be shown as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(Glyphs(request.text));
    // The icon is a number in these four bits, not a set of flags: MB_ICONEXCLAMATION is 0x30,
    // which contains the bits of both 0x10 and 0x20. MB_YESNO with it is 0x34, masked to 0x30.
    switch (request.style & 0xF0) {
    case MB_ICONHAND:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONEXCLAMATION:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    std::vector<int> ids = MessageBoxButtons(request.style);
    // Leads from the clicked button back to the id that the program expects.
    std::map<QAbstractButton*, int> idOf;
    QAbstractButton* cancel = nullptr;
    for (int id : ids) {
        QPushButton* b = box.addButton(StandardButtonOf(id));
        idOf[b] = id;
        if (id == IDCANCEL) cancel = b;
        if (id == DefaultMessageBoxButton(request.style)) box.setDefaultButton(b);
    }
    // Escape is Cancel, or OK when that is the only button.
    if (cancel)
        box.setEscapeButton(cancel);
    else if (ids.size() == 1)
        box.setEscapeButton(box.buttons().first());
    PlaceOver(box, TopWidgetOf(request.owner));
    RunNative(box);
    auto it = idOf.find(box.clickedButton());
    // When the box closes without one of these buttons, the answer is Cancel if it was offered,
    // else the first id; ids must therefore not be empty.
    return it != idOf.end() ? it->second : (cancel ? IDCANCEL : ids.front());
}

// The kind of beep is ignored: every one gives the same desktop sound.
void QtDriver::Beep(UINT) {
    QApplication::beep();
}

} // namespace w16::qt
