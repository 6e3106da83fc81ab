; The Windows installer: a per-machine install into Program Files, built by makensis on Linux.
; makensis -DVERSION=0.1.0 -DSTAGE=<folder with the .exe files, README.txt, LICENSE.txt, licenses\>
;          -DICON=<.ico> -DWIZARD=<164 x 314 .bmp> -DLICENSE_PAGE=<the licence page's text>
;          -DOUTFILE=<setup.exe> netlantern.nsi
; A 64-bit installer for 64-bit programs: no registry or folder redirection to think of, and Wine
; without its 32-bit half runs it.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
; No file times in the installer: its bytes depend on the files' contents alone.
SetDateSave off

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh
!include WinMessages.nsh

!define APP "Netlantern"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; One rule per program, so that each can be found and deleted by its name.
!define RULE_TRAY "Netlantern mDNS (netlantern.exe)"
!define RULE_PROBE "Netlantern mDNS (lanprobe.exe)"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
RequestExecutionLevel admin
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${APP}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 the Netlantern developers, MIT licence"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD}"
!define MUI_ABORTWARNING
; The installer runs elevated; the program is started through Explorer so that it runs as the
; user, and a launch-at-login choice made in it lands in the user's own Run key.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start Netlantern"
!define MUI_FINISHPAGE_RUN_FUNCTION StartAsUser

; Our licence first. It asks for no agreement, so the page goes on with Next, not "I Agree".
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "You may use, copy, change and share Netlantern on these terms. Click Next to continue."
!insertmacro MUI_PAGE_LICENSE "${LICENSE_PAGE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Netlantern needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
  ; An upgrade goes where the last install went, so the Run value written by it stays valid.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

Function StartAsUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\netlantern.exe"'
FunctionEnd

; A running netlantern.exe holds its file open: each one on this desktop is asked once to close, as
; "Quit Netlantern" would (its hidden window ends the program on WM_CLOSE), and all are given 5 s
; to go. A hung one costs at most 1 s more.
!macro CloseRunningNetlantern
  StrCpy $1 0 ; polls
  StrCpy $2 0 ; the window last asked
  ${Do}
    FindWindow $0 "NetlanternEventLoop"
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    ${If} $0 != $2
      SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=1000
      StrCpy $2 $0
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 50
  ; The window goes first; the process lets go of its file a moment later.
  ${If} $1 > 0
    Sleep 500
  ${EndIf}
!macroend

; Replaces a firewall rule of ours: the delete first, so an upgrade does not add a second copy.
!macro AddFirewallRule NAME PROGRAM
  nsExec::ExecToLog 'netsh advfirewall firewall delete rule name="${NAME}"'
  Pop $0
  nsExec::ExecToLog 'netsh advfirewall firewall add rule name="${NAME}" dir=in action=allow program="${PROGRAM}" protocol=UDP localport=5353 profile=private,domain enable=yes description="Multicast DNS answers for Netlantern"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "The firewall rule ${NAME} could not be added (netsh status $0)."
  ${EndIf}
!macroend

Section "Netlantern" SecMain
  !insertmacro CloseRunningNetlantern
  SetOutPath "$INSTDIR"
  ; The launch-at-login value under the user's Run key is the program's own: an install or an
  ; upgrade never writes or deletes it.
  File "${STAGE}\netlantern.exe"
  File "${STAGE}\lanprobe.exe"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE.txt"
  SetOutPath "$INSTDIR\licenses"
  File "${STAGE}\licenses\*.txt"
  SetOutPath "$INSTDIR"

  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\netlantern.exe" "" "$INSTDIR\netlantern.exe" 0

  ; Without an allow rule Windows asks on first start, and a cancelled prompt or a network set as
  ; Public keeps every multicast answer out.
  !insertmacro AddFirewallRule "${RULE_TRAY}" "$INSTDIR\netlantern.exe"
  !insertmacro AddFirewallRule "${RULE_PROBE}" "$INSTDIR\lanprobe.exe"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\netlantern.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${APP}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  !insertmacro CloseRunningNetlantern
  nsExec::ExecToLog 'netsh advfirewall firewall delete rule name="${RULE_TRAY}"'
  Pop $0
  nsExec::ExecToLog 'netsh advfirewall firewall delete rule name="${RULE_PROBE}"'
  Pop $0

  ; The user's launch-at-login value goes only when it starts this install's program; a value
  ; of the same name that starts anything else is not ours to delete.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${APP}"
  ${If} $0 == '"$INSTDIR\netlantern.exe"'
  ${OrIf} $0 == "$INSTDIR\netlantern.exe"
    DeleteRegValue HKCU "${RUN_KEY}" "${APP}"
  ${EndIf}

  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "$INSTDIR\netlantern.exe"
  Delete "$INSTDIR\lanprobe.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\licenses\*.txt"
  RMDir "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  ; Not RMDir /r: the folder was chosen by the user and may hold files that are not ours.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
