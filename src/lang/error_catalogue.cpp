/*
 * Holds every numbered error text in one compile-time table sorted by number, and a second table
 * of C run-time error messages whose position is the errno value. Each error row carries a tag
 * saying whether the engine keeps the text built in, whether it goes into the game's error file,
 * or both. The header's BuiltIntoEngine and WrittenToGame read that tag. Static asserts check the
 * order of the error rows and the size of the errno table when the code is compiled. Two accessors
 * hand out read-only spans over the static arrays.
 */
#include "lang/error_catalogue.h"

#include <iterator>

namespace kr::lang {

namespace {

// Short aliases for the three ErrorUse values keep each table row on one line. The header tests
// only the tag: BuiltIntoEngine is use != Game and WrittenToGame is use != Engine. A kEngine row,
// such as the licence text 100000, is therefore built in and never written.
constexpr ErrorUse kEngine = ErrorUse::Engine;
// A kGame row makes BuiltIntoEngine false and WrittenToGame true. Script errors such as the range
// checks 101000 to 101030 and the internal expression and message code errors carry this tag.
constexpr ErrorUse kGame = ErrorUse::Game;
// A kBoth row passes both header tests. In the table these are the out-of-memory, file reading,
// unpacking and pack file errors, the damaged save file 108060, and the damaged-file report
// 901050.
constexpr ErrorUse kBoth = ErrorUse::Both;

// Every row in ascending number order; a game's own krbin\kre.kbn text replaces the
// built-in one.
constexpr ErrorRow kErrors[] = {
    {100000, kEngine,
     "License Information\n\n"
     "This engine uses the following libraries:\n"
     "zlib (zlib License), libdeflate (MIT License), libpng (PNG Reference Library License),\n"
     "libjpeg-turbo (IJG License, BSD License), libogg and libvorbis (BSD License),\n"
     "FreeType (FreeType License), fontconfig (MIT License), FFmpeg (LGPL 2.1 or later),\n"
     "SDL2 (zlib License)."},
    {100010, kBoth, "メモリ不足です。"},
    {100030, kGame, "[%s]命令：\n[%s]は対応していない形式のファイルです。"},  // command, file
    {100070, kGame, "[%s]はBMPファイルではありません。"},  // picture
    {100080, kGame, "[%s]の画素データの位置が不正です。"},  // picture
    {100090, kGame, "[%s]は圧縮されたBMPファイルのため読み込めません。"},  // picture
    {100091, kGame, "[%s]の画像サイズが大きすぎます。\n（最大 8192×8192）"},  // picture
    {100092, kGame, "[%s]は上下が反転した形式のBMPファイルのため読み込めません。"},  // picture
    {100200, kGame, "[%s]のPNG画像を読み込めませんでした。"},  // picture
    {100210, kGame, "[%s]のJPEG画像を読み込めませんでした。"},  // picture
    {100215, kGame, "[%s]のGIF画像を読み込めませんでした。"},  // picture
    {100220, kGame, "[%s]はPSDファイルのため読み込めません。"},  // picture
    {100230, kGame, "[%s]グループが存在しません。"},  // path component
    {100240, kGame, "新しく作成するには ORDER の指定が必要です。"},
    {100242, kGame, "[%s]\n名前に空白を含めることはできません。"},  // path
    {100243, kGame, "画像レイヤの大きさを変えるには WIDTH と HEIGHT の両方を指定してください。"},
    {100244, kGame, "画像レイヤの大きさを変えるには FILE の指定が必要です。"},
    {100260, kGame, "[%s]命令：\n[%s]を新しく作成するには CAPTION の指定が必要です。"},  // command, path
    {100310, kGame, "レイヤ[%s]（%d×%d）と\nマスクレイヤ[%s]（%d×%d）の大きさが異なります。"},  // child, w, h, mask, w, h
    // Range checks: command, argument, the value as low and high 32-bit halves, the bounds.
    {101000, kGame, "[%s]命令の引数[%s]の値が範囲外です。\n\n値：%d（上位32ビット %d）\n範囲：%d から %d まで"},
    {101010, kGame, "[%s]命令の引数[%s]の値が小さすぎます。\n\n値：%d（上位32ビット %d）\n最小値：%d"},
    {101020, kGame, "[%s]命令の引数[%s]には色（0 から 0xFFFFFF）または -1 を指定してください。\n\n値：%d（上位32ビット %d）"},
    {101030, kGame, "[%s]命令の引数[%s]には色（0 から 0xFFFFFF）を指定してください。\n\n値：%d（上位32ビット %d）"},
    {101100, kGame, "配列の要素数が多すぎます。\n（最大 %d 個）"},  // 4000000
    {101110, kGame, "配列の要素数が 0 以下です。"},
    {101140, kGame, "変数の型が一致しません。"},
    {101150, kGame, "このシステム変数には代入できません。"},
    {101210, kGame, "[%s]命令の引数[%s]の値が大きすぎます。\n\n値：%d（上位32ビット %d）\n最大値：%d"},
    {101220, kGame, "[%s]命令の引数[%s]に負の値は指定できません。\n\n値：%d（上位32ビット %d）"},
    {101230, kGame, "レイヤ[%s]が存在しません。\nFILE または LINK を指定してください。"},  // layer
    {101240, kGame, "フォント番号 %d は範囲外です。\n（フォントの数：%d）"},  // number, count
    {101250, kGame, "レイヤ[%s]が存在しません。"},  // layer
    {101280, kGame, "グループレイヤに FILE や LINK は指定できません。"},
    {101281, kGame, "この操作には範囲を指定できません。（SWAP）"},
    {101282, kGame, "この操作には範囲を指定できません。（ROTATE）"},
    {101283, kGame, "この操作には範囲を指定できません。（MOSAIC）"},
    {101284, kGame, "この操作には範囲を指定できません。（SCATTER）"},
    {101291, kGame, "[%s]はグループのため描画先に指定できません。"},  // name
    {101292, kGame, "[%s]命令：\nグループに FILE は指定できません。"},  // command
    {101293, kGame, "[%s]命令：\n[%s]はグループです。タスクの名前を指定してください。"},  // command, path
    {101295, kGame, "[%s]を読み取るには PX と PY の両方を指定してください。"},  // argument
    {101296, kGame, "[%s]には描画先のレイヤが必要です。"},  // switch
    {101297, kGame, "[%s]には描画先のレイヤが必要です。"},  // switch
    {101298, kGame, "[%s]には描画先のレイヤが必要です。"},  // switch
    {101300, kGame, "[%s]命令を実行できません。\n[%s]に対応する[%s]が開かれていません。"},  // command, command, opener
    {101310, kGame, "この指定はメインウィンドウには使用できません。"},
    {101320, kGame, "[%s]命令：\nウィンドウを開くには TITLE の指定が必要です。"},  // command
    {101330, kGame, "ウィンドウ %d は隠すことができません。"},  // window number
    {101400, kGame, "[%s]命令：\nタスク[%s]が存在しません。"},  // command, path
    {101420, kGame, "[%s]命令：\nSYSTEM タスクは終了できません。"},  // command
    {101450, kGame, "[%s]命令の引数[%s]：\n文字列が空です。"},  // command, argument
    {101510, kGame, "動画ファイルの名前が指定されていません。"},
    {101520, kGame, "動画を再生できませんでした。"},
    {101600, kGame, "[%s]命令の入れ子が深すぎます。\n[%s]は %d 段までです。"},  // command, command, 64
    {102000, kGame, "メッセージの文字数が多すぎます。"},
    {102030, kGame, "表示する値の文字列が長すぎます。\n（最大 1024 バイト）"},
    {102040, kGame, "フォントを作成できませんでした。"},
    {102100, kGame, "[%s]命令（%s）：\nセーブファイル[%s]が存在しません。"},  // command, argument, path
    {102110, kGame, "[%s]命令：\nセーブファイルに[%s]で指定した番号のデータがありません。"},  // command, argument
    {102120, kGame, "[%s]命令：\n保存されている変数の型が %s 型の変数と一致しません。"},  // command, type name
    {102130, kGame, "[%s]命令：\nタスク状態のスクリプトファイル[%s]が見つかりません。"},  // command, file
    {102140, kGame, "[%s]命令：\nセーブファイル[%s]を作成できませんでした。\n\n(%d) %s"},  // command, path, errno, text
    {102150, kGame, "セーブファイルの名前にフォルダの区切り文字は使用できません。"},
    {102160, kGame, "セーブファイルの名前が長すぎます。\n（最大 32 バイト）"},
    {102170, kGame, "[%s]命令：\n[%s] %d 番のデータはすでに登録されています。"},  // command, argument, number
    {104010, kBoth, "[%s]ファイルを\n読み込めませんでした。"},
    {104030, kBoth, "メモリ不足のため[%s]ファイルを\n読み込めませんでした。"},
    {104060, kBoth, "[%s]ファイルが\n存在しません。"},
    {104100, kBoth, "パックファイル中に破損ファイルが見つかりました。\n\nPacFile = %s\nFile = %s"},
    {104110, kBoth, "フォルダの数が多すぎます。"},
    {104111, kBoth, "フォルダの階層が深すぎます。"},
    {104120, kBoth, "パックファイル仕様が現在の仕様と一致しません。\n\n[%s]"},
    {104130, kBoth, "パックファイルを同時に扱えるのは %d 個までです。"},
    {104140, kBoth, "パックファイル内に含まれるファイルが、合計 %d 個を超えました。"},
    {104150, kBoth, "パックファイル内のファイル\n[%s]が\n重複しています。"},
    {105000, kGame, "スクリプトの形式が異なります。\nスクリプトをコンパイルし直してください。"},
    {105210, kGame, "画面モードを変更できませんでした。"},
    {106010, kBoth, "メモリ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {107010, kGame, "配列の添字が範囲外です。"},
    {108010, kGame, "変数が存在しません。"},
    {108030, kGame, "セーブファイルではありません。"},
    {108040, kGame, "セーブファイルの形式が異なります。"},
    {108050, kGame, "画像のデータを変数に読み込むことはできません。"},
    {108060, kBoth, "セーブファイル[%s]が壊れています。"},  // path
    {108070, kGame, "保存されているデータが大きすぎます。"},
    {108080, kGame, "保存されているデータの次元数が変数と一致しません。"},
    {108090, kGame, "保存されている配列の大きさが変数と一致しません。"},
    {108100, kGame, "変数のデータをレイヤに読み込むことはできません。"},
    {108110, kGame, "保存されている画像のデータが壊れています。"},
    {108120, kGame, "NEXT に対応する LOOP がありません。"},
    {108180, kGame, "ラベル[%s]が見つかりません。"},  // label
    {108200, kGame, "数値どうし、または同じ型どうしの変換はできません。"},
    {108210, kGame, "文字列を数値に変換できません。"},
    {108220, kGame, "文字列の変数ではありません。"},
    {110010, kGame, "サウンドデバイスを設定できませんでした。"},
    {110200, kGame, "サウンドの要求が多すぎます。"},
    {120010, kGame, "文字列の切り出し位置が文字列の長さを超えています。"},
    {120020, kGame, "切り出す文字数が文字列の長さを超えています。"},
    {120110, kGame, "文字列の削除位置が文字列の長さを超えています。"},
    {120120, kGame, "削除する文字数が文字列の長さを超えています。"},
    {160010, kGame, "文字列と数値を混ぜて計算することはできません。"},
    {900000, kGame, "[内部エラー]\n\nデータの形式が不正です。"},
    {900010, kGame, "[内部エラー]\n\nメッセージの制御コードが不正です。"},
    {900030, kGame, "[内部エラー]\n\n式のコードが不正です。"},
    {900040, kBoth, "[内部エラー]\n\nバッファ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {900050, kGame, "[内部エラー]\n\n実装されていない命令です。"},
    {900070, kGame, "[内部エラー]\n\n変数の番号が範囲外です。"},
    {901000, kGame, "[内部エラー]\n\nウィンドウのタイトルが長すぎます。\n（最大 128 バイト）"},
    {901020, kGame, "[内部エラー]\n\n画面の大きさまたは設定の値が不正です。"},
    {901030, kGame, "[内部エラー]\n\nスクリプトの番号が不正です。"},
    {901040, kBoth, "[内部エラー]\n\nパックファイル[%s]が\nオープンできませんでした。"},
    {901050, kBoth, "[内部エラー]\n\n[%s]ファイルが壊れています。\n\n%s"},  // file, what is wrong
};

// Checks at compile time that each number is strictly greater than the one before it, so a row out
// of place or a number used twice stops the build. Rows 101296, 101297 and 101298 pass. Two rows
// both numbered 101296 would make 101296 <= 101296 true and return false. A table of zero or one
// row passes, because the loop starts at index 1.
constexpr bool CatalogueConsistent() {
    for (size_t k = 1; k < std::size(kErrors); ++k)
        if (kErrors[k].number <= kErrors[k - 1].number) return false;
    return true;
}
// Because the check runs in a static_assert, callers of ErrorCatalogue can rely on strictly
// ascending numbers. A binary search over the span is therefore valid, and each number matches at
// most one row.
static_assert(CatalogueConsistent(), "error rows out of order or numbered twice");

// Each entry's position is its errno value, so the text for errno 13 is entry 13 and the one for
// errno 36 is the last. Values below 0 or above 36 have no entry, and indexing with them reads
// outside the array.
constexpr std::string_view kErrnoTexts[] = {
    /*  0 */ "No error",
    /*  1 */ "Operation not permitted",
    /*  2 */ "No such file or directory",
    /*  3 */ "No such process",
    /*  4 */ "Interrupted system call",
    /*  5 */ "Input/output error",
    /*  6 */ "No such device or address",
    /*  7 */ "Argument list too long",
    /*  8 */ "Exec format error",
    /*  9 */ "Bad file descriptor",
    /* 10 */ "No child processes",
    /* 11 */ "Resource temporarily unavailable",
    /* 12 */ "Not enough memory",
    /* 13 */ "Permission denied",
    /* 14 */ "Bad address",
    /* 15 */ "Block device required",
    /* 16 */ "Device or resource busy",
    /* 17 */ "File exists",
    /* 18 */ "Invalid cross-device link",
    /* 19 */ "No such device",
    /* 20 */ "Not a directory",
    /* 21 */ "Is a directory",
    /* 22 */ "Invalid argument",
    /* 23 */ "Too many open files in system",
    /* 24 */ "Too many open files",
    /* 25 */ "Inappropriate I/O control operation",
    /* 26 */ "Text file busy",
    /* 27 */ "File too large",
    /* 28 */ "No space left on device",
    /* 29 */ "Illegal seek",
    /* 30 */ "Read-only file system",
    /* 31 */ "Too many links",
    /* 32 */ "Broken pipe",
    /* 33 */ "Numerical argument out of domain",
    /* 34 */ "Numerical result out of range",
    /* 35 */ "Resource deadlock avoided",
    /* 36 */ "File name too long",
};
// Ties the table length to kErrnoTextCount (37) from the header. A caller that bounds an errno
// with that constant then stays inside the array. Adding or removing an entry without changing the
// constant fails the build.
static_assert(std::size(kErrnoTexts) == kErrnoTextCount);

}  // namespace

// Returns a view over the static table. The rows and their string literals live for the whole
// program, so the span never dangles. The order callers see is the one the static_assert above
// enforces.
std::span<const ErrorRow> ErrorCatalogue() {
    return kErrors;
}

// Works like ErrorCatalogue for the errno texts: a 37-entry view over static storage, indexed
// directly by the errno value.
std::span<const std::string_view> ErrnoTexts() {
    return kErrnoTexts;
}

}  // namespace kr::lang
