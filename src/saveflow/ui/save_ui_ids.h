#pragma once
// Numbers and texts of the save flow's windows: control ids of the save dialog (334) and of the
// progress view (316), and the message texts the save command and the progress view show.
#include <QString>

namespace mailvert {

// Save options dialog (334).
inline constexpr int IDD_SAVETOPST = 334;
inline constexpr int IDC_CONVERSION_RULE = 1029;
inline constexpr int IDC_WHERE = 1030;
inline constexpr int IDC_CRITERIA = 1031;
inline constexpr int IDC_VALUE = 1032;
inline constexpr int IDC_ADD = 1033;
inline constexpr int IDC_REMOVE = 1034;
inline constexpr int IDC_RULE_LIST = 1036;
inline constexpr int IDC_OUTPUT_TYPE = 1037;
inline constexpr int IDC_SAVING_PATH = 1038;
inline constexpr int IDC_BROWSE = 1039;
inline constexpr int IDC_DATE_FROM = 1040;
inline constexpr int IDC_DATE_TO = 1041;
inline constexpr int IDC_SAVE = 1042;
inline constexpr int IDC_CANCEL = 1043;
inline constexpr int IDC_DATE_TO_LABEL = 1047;
inline constexpr int IDC_DATE_FROM_LABEL = 1048;

// Progress view (316).
inline constexpr int IDD_PROGRESS = 316;
inline constexpr int IDC_PROCESS_LOG = 1009;
inline constexpr int IDC_PROGRESS_BAR = 1010;
inline constexpr int IDC_STOP = 1011;

// DoModal results.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

inline const QString kSavingPathMissing = QStringLiteral("Please specify ost data saving path.");
inline const QString kChooseFolderTitle = QStringLiteral("Please choose a folder.");
inline const QString kStopQuestion = QStringLiteral("Do you want to stop the process.");
inline const QString kCollectingCaption = QStringLiteral("Retrieving Ost Data . . ");
inline const QString kBusyText = QStringLiteral("Please wait \"Mailvert\" is under process.");
inline const QString kNoTickedFoldersText = QStringLiteral("Please checked the folders containing items.");
inline const QString kNothingToProcessText = QStringLiteral("No files to process.");
// The output folder, checked before the run.
inline const QString kCreateFolderQuestion = QStringLiteral("The folder \"%1\" does not exist. Do you want to create it?");
inline const QString kFolderNotCreatedText = QStringLiteral("The folder could not be created.");
inline const QString kFolderUnusableText = QStringLiteral("The output cannot be saved in this folder.");

// The date pickers' text format ("%d-%m-%Y").
inline const QString kPickerDateFormat = QStringLiteral("dd-MM-yyyy");

}  // namespace mailvert
