// SPDX-License-Identifier: GPL-3.0-or-later
#include "translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTranslator>

#include <cstring>

namespace platform {
namespace {

// Puts Qt's own texts into Japanese by installing translators on the application object, which
// owns them. Qt asks the translator installed last first, so the built-in menu table goes in
// before the catalogs from Qt's translations folder and answers only what they leave open.
Q_LOGGING_CATEGORY(translationsLog, "zepa.platform", QtWarningMsg)

// The web engine's context menu texts. Qt ships no Japanese catalog for the engine, so
// these few stand in; a catalog installed later is asked first and wins.
struct MenuText
{
    const char *source;
    const char *japanese;
};

constexpr MenuText WebEngineMenuTexts[] = {
    {"Back", "戻る"},
    {"Forward", "進む"},
    {"Reload", "再読み込み"},
    {"Cut", "切り取り"},
    {"Copy", "コピー"},
    {"Paste", "貼り付け"},
    {"Undo", "元に戻す"},
    {"Redo", "やり直し"},
    {"Select all", "すべて選択"},
    {"Paste and match style", "貼り付けてスタイルを合わせる"},
    {"Open link in new window", "リンクを新しいウィンドウで開く"},
    {"Open link in new tab", "リンクを新しいタブで開く"},
    {"Copy link address", "リンクのアドレスをコピー"},
    {"Save link", "リンク先を保存"},
    {"Copy image", "画像をコピー"},
    {"Copy image address", "画像のアドレスをコピー"},
    {"Save image", "画像を保存"},
    {"Copy media address", "メディアのアドレスをコピー"},
    {"Show controls", "コントロールを表示"},
    {"Loop", "ループ再生"},
    {"Save media", "メディアを保存"},
    {"Inspect", "検証"},
    {"Exit full screen", "全画面表示を終了"},
    {"Save page", "ページを保存"},
    {"View page source", "ページのソースを表示"},
};

class WebEngineMenuTranslator final : public QTranslator
{
public:
    using QTranslator::QTranslator;

    // Looks the source text up by exact, case-sensitive comparison, and only for the engine's
    // context menu: "Back" in that context gives "戻る", while "back", or "Back" in another context,
    // gives a null string.
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (!context || !sourceText || std::strcmp(context, "RenderViewContextMenuQt") != 0)
            return {};
        for (const MenuText &text : WebEngineMenuTexts) {
            if (std::strcmp(sourceText, text.source) == 0)
                return QString::fromUtf8(text.japanese);
        }
        // A null string means not translated here: Qt goes on to the next translator and at last
        // falls back to the source text.
        return {};
    }

    // No catalog is loaded into the base class, which would therefore call itself empty;
    // installTranslator() then returns false and sends no LanguageChange event.
    bool isEmpty() const override { return false; }
};

// Tries the most specific file name first: for "qtbase", qtbase_ja_JP before qtbase_ja. Returns
// false when none loads.
bool installCatalog(const QString &name, const QString &folder)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), name, QStringLiteral("_"),
                          folder)) {
        // Otherwise the unused translator would stay with its parent until the application ends.
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace

void installJapaneseTranslations()
{
    Q_ASSERT_X(QCoreApplication::instance(), "installJapaneseTranslations",
               "the application object exists");
    QCoreApplication::installTranslator(new WebEngineMenuTranslator(QCoreApplication::instance()));
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The engine's catalog is absent from some distributions; the stand-in above covers it.
    installCatalog(QStringLiteral("qtwebengine"), folder);
    if (!installCatalog(QStringLiteral("qtbase"), folder))
        qCWarning(translationsLog, "Qt's Japanese catalog is not in %s: dialog texts stay English",
                  qUtf8Printable(QDir::toNativeSeparators(folder)));
}

} // namespace platform
