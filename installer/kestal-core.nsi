; KESTAL Core setup: a per-user install of the agent, the interface and the
; service program into %LOCALAPPDATA%\Programs\KESTAL Core. The system
; service's own copy lives under the program files folder and is never
; touched here: the agent's before-uninstall hook removes it.
;
; Defines (makensis -D...): VERSION, OUTFILE, AGENT_EXE, LICENSES_DIR (the
; licence texts' folder; required); SERVICE_EXE, UI_EXE (each shipped when
; given); COMPRESSOR; MAKENSIS (the compiler's path, else "makensis" from the
; path).
;
; The same script first makes the install folder's uninstall.exe (with
; UNINSTALL_PROGRAM, below): an NSIS uninstaller started
; plainly hands over to a copy of itself in the temporary folder and exits 0
; before it has done anything, so its caller could never learn that an
; uninstall kept the product. uninstall.exe is therefore a program of the
; installer kind, which writes that uninstaller to its temporary folder, runs
; it in place for the install folder, waits for it and exits with its code.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION
  !error "VERSION must be defined"
!endif
!ifndef OUTFILE
  !error "OUTFILE must be defined"
!endif
!ifndef UNINSTALL_PROGRAM
!ifndef AGENT_EXE
  !error "AGENT_EXE must be defined"
!endif
!ifndef LICENSES_DIR
  !error "LICENSES_DIR must be defined"
!endif
!endif

; The tests' setup asks for a quicker compression with -DCOMPRESSOR=zlib.
!ifdef COMPRESSOR
  SetCompressor ${COMPRESSOR}
!else
  SetCompressor /SOLID lzma
!endif

!define PRODUCT "KESTAL Core"
; The setup's exit code when it cannot use its folder: one it cannot make this
; user's own, one that holds what is not the product's, or a /D= it cannot use.
!define FOLDER_REFUSED 3
!define FOLDER_REFUSED_TEXT "${PRODUCT} cannot be installed in $INSTDIR: other users of this PC could change that folder, or it cannot be made yours.$\r$\n$\r$\nChoose a folder that does not exist yet, or one that only you can change."
; The folder preparation's exit code for a folder that holds what is not the
; product's (kc::hooks::PREPARE_FOLDER_HOLDS_OTHERS).
!define PREPARE_HOLDS_OTHERS 4
!define FOLDER_HOLDS_OTHERS_TEXT "${PRODUCT} cannot be installed in $INSTDIR: that folder already holds files that are not ${PRODUCT}'s, and the setup does not put its programs among them.$\r$\n$\r$\nChoose a folder that does not exist yet or is empty, such as $INSTDIR\${PRODUCT}."
; The setup's exit code when a file it has to replace is held by another
; program: nothing has been replaced.
!define NOT_REPLACED 5
; The setup's exit code when the product is installed but could not be set to
; start with Windows (the after-install hook did not end with 0).
!define NOT_REGISTERED 6
!define NOT_REGISTERED_TEXT "${PRODUCT} is installed, but it could not be set to start with Windows.$\r$\n$\r$\nOpen ${PRODUCT}, go to Settings and turn on $\"Start with Windows$\"."
; The before-uninstall hook's exit code when something it changed could not be
; put back, and the uninstaller's own then (kc::hooks::kNotRestoredExitCode).
!define NOT_RESTORED 3
; The before-uninstall hook's exit code when the product may go but some
; originals that no retry can put back stay in a file that its text and
; installer.log name, and the uninstaller's own then
; (kc::hooks::kKeptInFileExitCode).
!define KEPT_IN_FILE 5
; What the uninstall shows after KEPT_IN_FILE when the hook said nothing.
!define KEPT_IN_FILE_TEXT "${PRODUCT} has been removed, but some of your original settings could not be put back. What was recorded of them is kept in a file in %LOCALAPPDATA%\${PRODUCT} or, for machine-wide settings, in C:\ProgramData\${PRODUCT}, which installer.log in the logs folder of %LOCALAPPDATA%\${PRODUCT} names (service-setup.log in C:\ProgramData\${PRODUCT}\logs, for administrators).$\r$\n$\r$\nOpen the file in a text editor, where each optimization's id is shown with the values to put back, set back in Windows what you want, then delete the file."
; uninstall.exe's exit code when it could not start the uninstall at all.
!define NOT_STARTED 4
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KESTAL Core"
; The start-with-Windows value's key and the system service's registration,
; which any user may read (kc::hooks::kRunKey, kc::sys::kServiceName).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\KESTALCoreService"
!define AGENT_NOT_RUN_TEXT "${PRODUCT} could not start kestal-core.exe, which puts back the settings it changed, and it has settings recorded or its system service installed. Nothing has been removed.$\r$\n$\r$\nInstall ${PRODUCT} again over this installation, which puts the program back, then uninstall it. Retry tries again now; Cancel keeps ${PRODUCT} installed."

; The licence texts that go with the programs, into the licenses folder beside
; them (kc::hooks::kLicenseFiles names the same).
!macro LICENSE_TEXTS CALL
  !insertmacro ${CALL} "fmt.txt"
  !insertmacro ${CALL} "gcc-runtime.txt"
  !insertmacro ${CALL} "ibm-plex.txt"
  !insertmacro ${CALL} "lucide-static.txt"
  !insertmacro ${CALL} "mingw-w64-runtime.txt"
  !insertmacro ${CALL} "nsis.txt"
  !insertmacro ${CALL} "tomlplusplus.txt"
!macroend
!macro REMOVE_LICENSE NAME
  Delete "$INSTDIR\licenses\${NAME}"
!macroend

Name "${PRODUCT}"
!ifdef UNINSTALL_PROGRAM
  Caption "${PRODUCT} ${VERSION} Uninstall"
!else
  Caption "${PRODUCT} ${VERSION} Setup"
!endif
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\KESTAL Core"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
!ifdef UNINSTALL_PROGRAM
  VIAddVersionKey "FileDescription" "${PRODUCT} Uninstall"
!else
  VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
!endif
VIAddVersionKey "CompanyName" "KESTAL"
VIAddVersionKey "LegalCopyright" "KESTAL"

!include "FileFunc.nsh"

!ifndef UNINSTALL_PROGRAM

!tempfile UNINSTALL_PROGRAM_FILE
!ifdef COMPRESSOR
  !define UNINSTALL_PROGRAM_COMPRESSOR `"-DCOMPRESSOR=${COMPRESSOR}"`
!else
  !define UNINSTALL_PROGRAM_COMPRESSOR ""
!endif
; Named rather than found by !makensis, which on some systems takes the
; program that the shell ran last for itself.
!ifndef MAKENSIS
  !define MAKENSIS "makensis"
!endif
!system '"${MAKENSIS}" -V2 -NOCD -DUNINSTALL_PROGRAM "-DVERSION=${VERSION}" "-DOUTFILE=${UNINSTALL_PROGRAM_FILE}" ${UNINSTALL_PROGRAM_COMPRESSOR} "${__FILEDIR__}/${__FILE__}"' = 0

; A file that cannot be written stops the setup (interactively after the
; builder's own Retry), never skipped in silence.
AllowSkipFiles off

Page instfiles

; The builder takes /D= only when it can use the folder, and otherwise goes on
; in silence with its default one: a relative path, a drive's root, "C:rel",
; an existing file or a quoted /D= would put the product where nobody asked.
; So the folder asked for is read from the command line as it came (the
; builder has cut /D= from $CMDLINE) and must be the one the builder took.
Function .onInit
  System::Call 'kernel32::GetCommandLineW() t .r0'
  StrLen $3 $0
  StrCpy $2 0
  find:
    IntCmp $2 $3 chosen_none 0 chosen_none
    StrCpy $4 $0 4 $2
    StrCmpS $4 " /D=" chosen
    StrCpy $4 $0 5 $2
    StrCmpS $4 ' "/D=' quoted
    IntOp $2 $2 + 1
    Goto find
  quoted:
    IntOp $2 $2 + 1
    Goto unusable
  chosen:
    IntOp $2 $2 + 4
    StrCpy $1 $0 "" $2
    ; As the builder does: without the backslashes at its end.
    StrCpy $5 $1
    trim:
      StrCpy $4 $5 1 -1
      StrCmp $4 "\" 0 trimmed
      StrCpy $5 $5 -1
      Goto trim
    trimmed:
    StrCmpS $5 $INSTDIR chosen_none
  unusable:
    StrCpy $4 $0 "" $2
    MessageBox MB_ICONSTOP|MB_OK "${PRODUCT} cannot be installed in the folder given ($4): the setup needs the full path of a folder, not of a file nor of a drive, given last and without quotes, such as /D=C:\Programs\${PRODUCT}" /SD IDOK
    SetErrorLevel ${FOLDER_REFUSED}
    Quit
  chosen_none:
FunctionEnd

; Sets $2 to the file in the install folder, when it is there and another
; program holds it so that it cannot be written.
!macro HELD NAME
  IfFileExists "$INSTDIR\${NAME}" 0 +7
    ClearErrors
    FileOpen $3 "$INSTDIR\${NAME}" a
    IfErrors 0 +3
      StrCpy $2 "$INSTDIR\${NAME}"
      Goto held
    FileClose $3
!macroend
!macro HELD_LICENSE NAME
  !insertmacro HELD "licenses\${NAME}"
!macroend
!macro INSTALL_LICENSE NAME
  File "/oname=${NAME}" "${LICENSES_DIR}/${NAME}"
!macroend

Section "Install"
  SetShellVarContext current
  ; Before anything is put in the folder or run from it, the agent, from the
  ; setup's own temporary folder, makes the folder writable only by this
  ; user, SYSTEM and the Administrators, or refuses it: a folder that others
  ; could change (one made at the root of a drive, say) would let them
  ; replace the programs that the Run key and an administrator start. It
  ; refuses an existing folder that holds what is not the product's too.
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "/oname=$PLUGINSDIR\kestal-core.exe" "${AGENT_EXE}"
  ClearErrors
  ExecWait '"$PLUGINSDIR\kestal-core.exe" --kc-prepare-folder "$INSTDIR"' $1
  IfErrors refused
  StrCmp $1 "0" prepared
  StrCmp $1 "${PREPARE_HOLDS_OTHERS}" 0 refused
    MessageBox MB_ICONSTOP|MB_OK "${FOLDER_HOLDS_OTHERS_TEXT}" /SD IDOK
    SetErrorLevel ${FOLDER_REFUSED}
    Quit
  refused:
    MessageBox MB_ICONSTOP|MB_OK "${FOLDER_REFUSED_TEXT}" /SD IDOK
    SetErrorLevel ${FOLDER_REFUSED}
    Quit
  prepared:

  ; An agent already installed here is an update: the setup's own agent ends
  ; the product's programs running in this folder before any file is
  ; replaced. Never the installed one: an older build's ended every program
  ; in the folder or below it, the user's own among them. Whatever it could
  ; not end is found below, its file held.
  StrCpy $0 "install"
  IfFileExists "$INSTDIR\kestal-core.exe" 0 check
    StrCpy $0 "update"
    ExecWait '"$PLUGINSDIR\kestal-core.exe" --kc-stop-copies "$INSTDIR"'

  ; Every file to be replaced must be free before any is written: one that a
  ; scanner or a preview holds open would otherwise stay old beside new ones.
  ; A program just ended may hold its own a moment longer.
  check:
  Delete "$PLUGINSDIR\kestal-core.exe"
  StrCpy $4 0
  check_again:
    StrCpy $2 ""
    !insertmacro HELD "kestal-core.exe"
    !insertmacro HELD "kestal-core-service.exe"
    !insertmacro HELD "kestal-ui.exe"
    !insertmacro HELD "uninstall.exe"
    !insertmacro LICENSE_TEXTS HELD_LICENSE
    Goto copy
  held:
    IntOp $4 $4 + 1
    IntCmp $4 50 asked 0 asked
    Sleep 100
    Goto check_again
  asked:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} cannot replace $2: another program is using it. Nothing has been replaced.$\r$\n$\r$\nClose the program that has it open (a file viewer, a backup or a virus scan), then choose Retry." /SD IDCANCEL IDRETRY check
    ; Kept: the hook ended the agent, which starts again as after an
    ; uninstall that was cancelled; a silent setup starts nothing.
    StrCmp $0 "update" 0 not_replaced
    IfSilent not_replaced
      Exec '"$INSTDIR\kestal-core.exe" --background'
    not_replaced:
    SetErrorLevel ${NOT_REPLACED}
    Quit

  ; Should a file still fail to be written (taken since the check), the
  ; builder offers Retry interactively and a silent setup stops there, with
  ; the files before it new and the rest old, and exits with NOT_REPLACED.
  copy:
  SetErrorLevel ${NOT_REPLACED}
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=kestal-core.exe" "${AGENT_EXE}"
!ifdef SERVICE_EXE
  File "/oname=kestal-core-service.exe" "${SERVICE_EXE}"
!endif
!ifdef UI_EXE
  File "/oname=kestal-ui.exe" "${UI_EXE}"
!endif
  File "/oname=uninstall.exe" "${UNINSTALL_PROGRAM_FILE}"
  SetOutPath "$INSTDIR\licenses"
  !insertmacro LICENSE_TEXTS INSTALL_LICENSE
  SetOutPath "$INSTDIR"
  SetErrorLevel 0

!ifdef UI_EXE
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\kestal-ui.exe" "" "$INSTDIR\kestal-ui.exe" 0
!endif

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "KESTAL"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kestal-core.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  StrCmp $0 "update" 0 fresh
    ExecWait '"$INSTDIR\kestal-core.exe" --kc-after-update ${VERSION}'
    Goto done
  fresh:
    ; Installed all the same when the start with Windows cannot be
    ; registered: the programs are in place and run; the exit code and the
    ; message say what is missing, which Settings can turn on.
    ClearErrors
    ExecWait '"$INSTDIR\kestal-core.exe" --kc-after-install ${VERSION}' $2
    IfErrors not_registered
    StrCmp $2 "0" done
    not_registered:
      StrCpy $0 "not registered"
  done:

  ; An interactive install ends with the product open: the agent, started
  ; without --background, starts the interface. A silent one (an
  ; administrator's, a deployment's) starts nothing.
  IfSilent started
    Exec '"$INSTDIR\kestal-core.exe"'
  started:
  StrCmp $0 "not registered" 0 registered
    MessageBox MB_ICONEXCLAMATION|MB_OK "${NOT_REGISTERED_TEXT}" /SD IDOK
    SetErrorLevel ${NOT_REGISTERED}
  registered:
SectionEnd

!delfile "${UNINSTALL_PROGRAM_FILE}"

!else ; UNINSTALL_PROGRAM

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; uninstall.exe itself: it never shows a page of its own. Its arguments go to
; the uninstaller as they came (/S), but for a last "_?=<folder>", which
; callers of the uninstaller that this one replaced may still give: the
; folder to uninstall, else its own.
Function .onInit
  ${GetParameters} $0
  StrCpy $1 "$EXEDIR"
  StrLen $3 $0
  StrCpy $2 0
  find:
    IntCmp $2 $3 found_none 0 found_none
    StrCpy $4 $0 3 $2
    StrCmp $4 "_?=" 0 next
    IntCmp $2 0 found
    IntOp $5 $2 - 1
    StrCpy $4 $0 1 $5
    StrCmp $4 " " found
  next:
    IntOp $2 $2 + 1
    Goto find
  found:
    IntOp $5 $2 + 3
    StrCpy $1 $0 "" $5
    StrCpy $0 $0 $2
  found_none:

  ; Neither the install folder nor this temporary one as the working folder
  ; that the uninstaller and what it starts take: the uninstall removes the
  ; one, and this program the other as it ends.
  SetOutPath "$TEMP"
  InitPluginsDir
  ClearErrors
  WriteUninstaller "$PLUGINSDIR\uninstall.exe"
  IfErrors failed
  ExecWait '"$PLUGINSDIR\uninstall.exe" $0 _?=$1' $2
  IfErrors failed
  SetErrorLevel $2
  Quit
  failed:
    MessageBox MB_ICONSTOP|MB_OK "${PRODUCT} could not start its uninstall. Nothing has been removed." /SD IDOK
    SetErrorLevel ${NOT_STARTED}
    Quit
FunctionEnd

Section "-"
SectionEnd

; The uninstaller runs in place (_?=) from uninstall.exe's temporary folder,
; for the install folder. uninstall.exe, which waits for it, cannot be deleted
; meanwhile: a copy of the uninstaller in a temporary folder of its own (the
; first one's goes when uninstall.exe ends) waits for uninstall.exe to end,
; then deletes it and the folder. The uninstall names the copy once it has
; removed the product's files, and starts it only as it ends (below), after
; its last message and page, which may stay open as long as their user likes.
Var FinishCopy

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/kc-finish" $1
  IfErrors not_finishing
    ; Up to a minute: uninstall.exe ends as soon as the uninstall has.
    StrCpy $2 0
    again:
      Delete "$INSTDIR\uninstall.exe"
      IfFileExists "$INSTDIR\uninstall.exe" 0 gone
      IntOp $2 $2 + 1
      IntCmp $2 600 gone
      Sleep 100
      Goto again
    gone:
    RMDir "$INSTDIR"
    Quit
  not_finishing:
FunctionEnd

; The per-user data folder as the agent finds it (kc::i18n::data_dirs):
; %LOCALAPPDATA%, or the temporary folder when that is missing or not an
; absolute path, joined with the product's name; in $R0.
Function un.DataFolder
  ReadEnvStr $R0 LOCALAPPDATA
  StrCpy $R1 $R0 2 1
  StrCmp $R1 ":\" absolute
  StrCpy $R1 $R0 2
  StrCmp $R1 "\\" absolute
    StrCpy $R0 $TEMP
  absolute:
  StrCpy $R0 "$R0\${PRODUCT}"
FunctionEnd

; Whether nothing is recorded that only the agent can put back: no store and
; no damaged store's copy in the per-user data folder, and no system service
; registered (any user may read its registration). "1" in $R2 when nothing is.
Function un.NothingRecorded
  Call un.DataFolder
  StrCpy $R2 "0"
  IfFileExists "$R0\snapshots.json" recorded
  FindFirst $R3 $R4 "$R0\snapshots.corrupt*.json"
  FindClose $R3
  StrCmp $R4 "" 0 recorded
  ClearErrors
  EnumRegValue $R3 HKLM "${SERVICE_KEY}" 0
  IfErrors 0 recorded
  StrCpy $R2 "1"
  recorded:
FunctionEnd

; The agent that writes installer.log could not run: the line that says why,
; in its form, for a silent uninstall, which has nowhere else to say it.
Function un.LogAgentNotRun
  Call un.DataFolder
  CreateDirectory "$R0\logs"
  ${GetTime} "" "LS" $R1 $R2 $R3 $R4 $R5 $R6 $R7
  ClearErrors
  FileOpen $R8 "$R0\logs\installer.log" a
  IfErrors done
  FileSeek $R8 0 END
  FileWrite $R8 "$R3-$R2-$R1T$R5:$R6:$R7.000000Z ERROR the agent could not be started for the uninstall, and something is recorded that only it can put back: nothing was removed; install KESTAL Core again over this installation, then uninstall it$\n"
  FileClose $R8
  done:
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  ; Ends the running programs, restores every per-user optimization, has the
  ; system service removed with its machine-wide ones and removes the
  ; start-with-Windows value. When something stays changed that the program
  ; is needed for, it says what on its standard output and exits with
  ; NOT_RESTORED: then nothing is removed, so that the program stays to put
  ; the originals back and the next uninstall tries again. With KEPT_IN_FILE
  ; the product goes, and what it said (originals that no retry can put back,
  ; kept in a file) is shown at the end. An agent that cannot be started at
  ; all ("error") has restored nothing: the product goes only when nothing is
  ; recorded that it would restore.
  restore:
  StrCpy $3 ""
  nsExec::ExecToStack '"$INSTDIR\kestal-core.exe" --kc-before-uninstall ${VERSION}'
  Pop $0
  Pop $1
  StrCmp $0 "0" restored
  StrCmp $0 "${KEPT_IN_FILE}" 0 not_kept_in_file
    ; The code stands whatever the text: one that says nothing still kept
    ; some originals in a file.
    StrCpy $3 $1
    StrCmp $3 "" 0 restored
    StrCpy $3 "${KEPT_IN_FILE_TEXT}"
    Goto restored
  not_kept_in_file:
  StrCmp $0 "error" 0 not_restored
    Call un.NothingRecorded
    StrCmp $R2 "1" restored
    Call un.LogAgentNotRun
    StrCpy $1 "${AGENT_NOT_RUN_TEXT}"
  not_restored:
  ; Any other end of the agent (a crash, say) restored nothing for sure.
  StrCmp $1 "" 0 +2
    StrCpy $1 "${PRODUCT} could not put back your original settings: its program ended with code $0. Nothing has been removed.$\r$\n$\r$\nChoose Retry to try again. If it fails again, install ${PRODUCT} again over this installation, then uninstall it. Cancel keeps ${PRODUCT} installed."
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$1" /SD IDCANCEL IDRETRY restore
  ; The hook ended the agent: kept, the product is back as it was. A silent
  ; uninstall starts nothing, as a silent install does not.
  IfSilent kept
    Exec '"$INSTDIR\kestal-core.exe" --background'
  kept:
  SetErrorLevel ${NOT_RESTORED}
  Abort "Nothing was removed: some of your original settings could not be put back."
  restored:

  Delete "$INSTDIR\kestal-core.exe"
  Delete "$INSTDIR\kestal-core-service.exe"
  Delete "$INSTDIR\kestal-ui.exe"
  !insertmacro LICENSE_TEXTS REMOVE_LICENSE
  RMDir "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  ; Still there: uninstall.exe waits for this uninstaller to end.
  ; The copy cannot delete itself either: one folder of the temporary folder
  ; serves every uninstall, and a fresh one when an earlier copy still runs.
  IfFileExists "$INSTDIR\uninstall.exe" 0 finished
    StrCpy $2 "$TEMP\${PRODUCT} uninstall"
    CreateDirectory "$2"
    ClearErrors
    CopyFiles /SILENT "$EXEPATH" "$2\uninstall.exe"
    IfErrors 0 copied
      GetTempFileName $2
      Delete "$2"
      CreateDirectory "$2"
      CopyFiles /SILENT "$EXEPATH" "$2\uninstall.exe"
    copied:
    StrCpy $FinishCopy "$2\uninstall.exe"
  finished:
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The start-with-Windows value goes with the product, also when the hook
  ; could not delete it or did not run: only while it starts this install's
  ; agent, so that nothing that is not the product's is touched.
  ReadRegStr $2 HKCU "${RUN_KEY}" "${PRODUCT}"
  StrCmp $2 '"$INSTDIR\kestal-core.exe" --background' 0 +2
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"

  StrCmp $3 "" removed
    MessageBox MB_OK|MB_ICONINFORMATION "$3" /SD IDOK
    SetErrorLevel ${KEPT_IN_FILE}
  removed:
SectionEnd

; Once the uninstall's window has been closed, or a silent one has done: the
; copy's wait for uninstall.exe, which ends at once now, starts here.
Function un.onUninstSuccess
  StrCmp $FinishCopy "" started
    Exec '"$FinishCopy" /S /kc-finish _?=$INSTDIR'
  started:
FunctionEnd

!endif
