// Resource and control identifiers of tandrel-update.exe, shared by the resource script, the window
// and the tests that drive the window from outside.
#pragma once

// Icon and bitmaps.
#define IDI_TANDREL 1
#define IDB_HEADER 101
#define IDB_INTRODUCTION 102
#define IDB_CONNECTION 103
#define IDB_UPDATE 104
#define IDB_SUCCESS 105
#define IDB_FAIL 106
#define IDB_CANCEL 107
#define IDB_RESTART 108
#define IDB_NEXT 109
#define IDB_CLOSE 110

// The header label and the button bar.
#define IDC_HEADER 1000
#define IDC_BITBTN_CANCEL 1001
#define IDC_BITBTN_RESTART 1002
#define IDC_BITBTN_NEXT 1003
#define IDC_BITBTN_CLOSE 1004

// Introduction page.
#define IDC_INTRODUCTION_TEXT 1100
#define IDC_OPTION_SAME_FIRMWARE 1101
#define IDC_OPTION_SAME_RESOURCE 1102
#define IDC_OPTION_PUT_DATA_VERIFY 1103
#define IDC_INTRODUCTION_INFO 1104
// Connection page.
#define IDC_CONNECTION_TEXT 1200
#define IDC_CONNECTION_STEP1 1201
#define IDC_CONNECTION_STEP2 1202
#define IDC_CONNECTION_STEP3 1203
#define IDC_CONNECTION_INFO 1204
// Selection page.
#define IDC_SELECTION_TEXT 1300
#define IDC_SELECTION_STEP 1301
#define IDC_SELECTION_LIST 1302
#define IDC_SELECTION_INFO 1303
// Update page.
#define IDC_UPDATE_TEXT 1400
#define IDC_PROGRESS_LABEL 1401
#define IDC_PROGRESS_BAR 1402
#define IDC_UPDATE_STATUS 1403
#define IDC_UPDATE_INFO 1404
// Success page.
#define IDC_SUCCESS_TEXT 1500
#define IDC_SUCCESS_INFO 1501
// Failure page.
#define IDC_FAIL_TEXT 1600
#define IDC_FAIL_MESSAGE 1601
#define IDC_FAIL_INFO 1602

// The window class of the main window.
#define TANDREL_WINDOW_CLASS L"TMainForm"
// The named mutex that keeps to one wizard per user session (the installer looks for it, too).
#define TANDREL_SINGLE_INSTANCE_MUTEX L"Local\\TandrelUpdateWizard"
