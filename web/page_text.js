// The page's own texts, Japanese and English, picked by the browser's
// language. The refusals of files are not among them: their texts are the
// core's, as the viewer shows them.
"use strict";

const PageTexts = {
  ja: {
    open: "ファイルを読み込む",
    next: "次へ",
    modeLabel: "表示",
    fit: "常に拡縮",
    shrink: "大きければ縮小",
    actual: "無拡縮",
    follow: "画像と窓サイズを同期",
    saveBmp: "BMP でセーブ",
    savePng: "PNG でセーブ",
    convertFiles: "ファイルを ZIP に変換",
    convertFolder: "フォルダを ZIP に変換",
    format: "変換先",
    dropHint: "ZBM ファイルをここにドロップ、貼り付け、または「ファイルを読み込む」で開きます。クリック・スペース・Enter で次のファイルへ。",
    ok: "了解",
    notShown: (name) => `「${name}」は表示できませんでした。`,
    converting: (done, all) => `変換中 ${done}/${all}`,
    converted: (done, refused, zip) => `${zip}: ${done} 件を変換、${refused} 件は変換できませんでした。`,
    nothingToConvert: "変換する ZBM ファイルがありません。",
    zipTooLarge: "ZIP ファイルが 4 GB を超えるため作れません。",
    noCore: "ZBM ファイルを読む部分 (zbm_core) を読み込めませんでした。",
  },
  en: {
    open: "Open file",
    next: "Next",
    modeLabel: "View",
    fit: "Always fit",
    shrink: "Shrink if larger",
    actual: "Actual size",
    follow: "Window follows image",
    saveBmp: "Save as BMP",
    savePng: "Save as PNG",
    convertFiles: "Convert files to ZIP",
    convertFolder: "Convert folder to ZIP",
    format: "Convert to",
    dropHint: "Drop ZBM files here, paste them, or use \u201cOpen file\u201d. Click, Space or Enter shows the next file.",
    ok: "OK",
    notShown: (name) => `${name} could not be shown.`,
    converting: (done, all) => `Converting ${done}/${all}`,
    converted: (done, refused, zip) => `${zip}: ${done} converted, ${refused} could not be converted.`,
    nothingToConvert: "There are no ZBM files to convert.",
    zipTooLarge: "The ZIP file would pass 4 GB and cannot be made.",
    noCore: "The page's ZBM reader (zbm_core) could not be loaded.",
  },
};

// "ja" when the browser's first language is Japanese, "en" otherwise.
function PageLanguage(languages) {
  const first = (languages && languages.length ? languages[0] : "") || "";
  return first.toLowerCase().startsWith("ja") ? "ja" : "en";
}
