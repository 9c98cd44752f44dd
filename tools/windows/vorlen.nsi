; The Windows installer: Vorlen into Program Files, a Start-menu entry, an uninstaller.
; tools/windows/package.sh defines VERSION, STAGE (the laid-out program), OUTFILE and ICON.
; A 64-bit installer: it runs where the program does, also under a Wine without 32-bit parts.
Target amd64-unicode
!include "MUI2.nsh"

Name "Vorlen ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Vorlen"
InstallDirRegKey HKLM "Software\Vorlen" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlen"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Vorlen"
  ; The Start-menu entry for every user, as the program is.
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Vorlen"
  ; The window, and a Command Prompt in the user's folder that shows the commands.
  SetOutPath "$PROFILE"
  CreateShortcut "$SMPROGRAMS\Vorlen\Vorlen.lnk" "$INSTDIR\vorlen.exe" "" "$INSTDIR\data\vorlen.ico"
  CreateShortcut "$SMPROGRAMS\Vorlen\Vorlen command prompt.lnk" "$SYSDIR\cmd.exe" \
    '/k ""$INSTDIR\vorlen.exe" --help"' "$INSTDIR\data\vorlen.ico"
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\Vorlen\Uninstall Vorlen.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\Vorlen" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Vorlen ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\data\vorlen.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Vorlen\Vorlen.lnk"
  Delete "$SMPROGRAMS\Vorlen\Vorlen command prompt.lnk"
  Delete "$SMPROGRAMS\Vorlen\Uninstall Vorlen.lnk"
  RMDir "$SMPROGRAMS\Vorlen"
  RMDir /r "$INSTDIR\data"
  RMDir /r "$INSTDIR\examples"
  Delete "$INSTDIR\vorlen.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Vorlen"
SectionEnd
