; Pelvar for Windows: per-user installer and uninstaller.
;
; Built by packaging/windows/release.py, which passes every input with -D (the texts here
; are UTF-8, hence -INPUTCHARSET; paths absolute, as makensis works in this folder;
; -DWAIT_SECONDS=N changes the 30 s wait for the program; tests add -DRECORD_COMMAND_LINE;
; a signed release passes -DSIGN_UNINSTALLER=COMMAND, see below):
;   makensis -INPUTCHARSET UTF8 -DVERSION=0.3.1 -DVERSION_NUMERIC=0.3.1.0 -DEXE=pelvar.exe
;            -DLOADER=WebView2Loader.dll -DICON=icon.ico -DOUTFILE=pelvar-0.3.1-setup.exe
;            [-DIDENTIFIER=app.pelvar.desktop] [-DSCHEME=pelvar] pelvar.nsi
;
; Command line (the updater starts it with these; nothing else is required of it):
;   /S        silent: no window at all (NSIS's own switch)
;   /P        passive: the progress page only, no questions
;   /UPDATE   update of an existing install: same folder, no directory page
;   /R        start the installed program when done
;   /ARGS ... everything after it goes to the started program exactly as written
;
; Exit codes: 0 done, 1 cancelled by the user, 2 stopped, 3 the program stayed open,
; 4 the files could not be copied or put in place (the installed version is untouched).

Unicode true
; The program is 64-bit only, and so is the Wine the tests run it under.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!macro REQUIRE NAME
  !ifndef ${NAME}
    !error "pass ${NAME} with -D (VERSION, VERSION_NUMERIC, EXE, LOADER, ICON, OUTFILE)"
  !endif
!macroend
!insertmacro REQUIRE VERSION
!insertmacro REQUIRE VERSION_NUMERIC
!insertmacro REQUIRE EXE
!insertmacro REQUIRE LOADER
!insertmacro REQUIRE ICON
!insertmacro REQUIRE OUTFILE
!ifndef IDENTIFIER
  !define IDENTIFIER "app.pelvar.desktop"
!endif
!ifndef SCHEME
  !define SCHEME "pelvar"
!endif
!ifndef PUBLISHER
  !define PUBLISHER "pelvar"
!endif
!ifndef WAIT_SECONDS
  !define WAIT_SECONDS 30
!endif

!define PRODUCT "Pelvar"
!define PROGRAM "pelvar.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\${SCHEME}"
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://developer.microsoft.com/microsoft-edge/webview2/"

; The uninstaller is made here and packed into the installer, which writes it out unchanged:
; a signed release signs it in between (COMMAND gets the file's path and signs it in place).
!ifdef SIGN_UNINSTALLER
  !uninstfinalize '${SIGN_UNINSTALLER} "%1"' = 0
!endif

!define /math WAIT_ROUNDS ${WAIT_SECONDS} * 10
!define EXIT_PROGRAM_OPEN 3
!define EXIT_FILES 4

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An existing install is updated where it is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

Var Passive
Var Update
Var RunAfter
Var AppArgs

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessAsked
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFinishUnlessAsked
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "PortugueseBR"

VIProductVersion "${VERSION_NUMERIC}"
VIFileVersion "${VERSION_NUMERIC}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileDescription" "Instalador do ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "LegalCopyright" "© ${PUBLISHER}"

LangString ProgramOpen ${LANG_PORTUGUESEBR} \
  "O ${PRODUCT} ainda está aberto em $INSTDIR.$\r$\n$\r$\nFeche o ${PRODUCT} e clique em Repetir, ou em Cancelar para desistir."
LangString ProgramOpenPassive ${LANG_PORTUGUESEBR} \
  "O ${PRODUCT} ainda está aberto em $INSTDIR e não pôde ser atualizado.$\r$\n$\r$\nFeche o ${PRODUCT} e rode o instalador de novo."
LangString WaitingForProgram ${LANG_PORTUGUESEBR} "Aguardando o ${PRODUCT} fechar..."
LangString ProgramOpenDetail ${LANG_PORTUGUESEBR} "O ${PRODUCT} continua aberto: nada foi alterado."
LangString CopyFailed ${LANG_PORTUGUESEBR} \
  "Não foi possível copiar os arquivos do ${PRODUCT} para $INSTDIR.$\r$\n$\r$\nA versão instalada continua como estava."
LangString SwapFailed ${LANG_PORTUGUESEBR} \
  "Não foi possível substituir os arquivos do ${PRODUCT} em $INSTDIR.$\r$\n$\r$\nA versão instalada continua como estava."
LangString WebView2Missing ${LANG_PORTUGUESEBR} \
  "O ${PRODUCT} precisa do Microsoft Edge WebView2 Runtime, que não foi encontrado neste computador.$\r$\n$\r$\nBaixe-o gratuitamente em:$\r$\n${WEBVIEW2_URL}$\r$\n$\r$\nAbrir essa página agora?"
LangString WebView2MissingDetail ${LANG_PORTUGUESEBR} \
  "WebView2 Runtime não encontrado: baixe-o em ${WEBVIEW2_URL}"
LangString UninstallProgramOpen ${LANG_PORTUGUESEBR} \
  "O ${PRODUCT} está aberto.$\r$\n$\r$\nFeche o ${PRODUCT} e clique em Repetir, ou em Cancelar para desistir da remoção."

; ---- command line ---------------------------------------------------------------------

; Reads the switches from $CMDLINE up to /ARGS and keeps the rest verbatim in $AppArgs,
; so the started program gets its arguments quoted exactly as the updater quoted them.
; Tokens are separated by blanks; a token that starts with a quote runs to the next quote.
; $R1 position, $R2 character, $R4 token, $R5 token start, $R8 first token, $R9 length.
Function ParseCommandLine
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $RunAfter 0
  StrCpy $AppArgs ""
  StrLen $R9 $CMDLINE
  StrCpy $R1 0
  StrCpy $R8 1
  ${Do}
    ${Do}
      ${If} $R1 >= $R9
        ${ExitDo}
      ${EndIf}
      StrCpy $R2 $CMDLINE 1 $R1
      ${If} $R2 != " "
      ${AndIf} $R2 != "$\t"
        ${ExitDo}
      ${EndIf}
      IntOp $R1 $R1 + 1
    ${Loop}
    ${If} $R1 >= $R9
      ${ExitDo}
    ${EndIf}
    StrCpy $R5 $R1
    StrCpy $R2 $CMDLINE 1 $R1
    ${If} $R2 == '"'
      IntOp $R1 $R1 + 1
      ${Do}
        ${If} $R1 >= $R9
          ${ExitDo}
        ${EndIf}
        StrCpy $R2 $CMDLINE 1 $R1
        IntOp $R1 $R1 + 1
        ${If} $R2 == '"'
          ${ExitDo}
        ${EndIf}
      ${Loop}
    ${Else}
      ${Do}
        ${If} $R1 >= $R9
          ${ExitDo}
        ${EndIf}
        StrCpy $R2 $CMDLINE 1 $R1
        ${If} $R2 == " "
        ${OrIf} $R2 == "$\t"
          ${ExitDo}
        ${EndIf}
        IntOp $R1 $R1 + 1
      ${Loop}
    ${EndIf}
    IntOp $R4 $R1 - $R5
    StrCpy $R4 $CMDLINE $R4 $R5
    ; The first token is the installer's own path.
    ${If} $R8 == 1
      StrCpy $R8 0
    ${ElseIf} $R4 S== "/ARGS"
      ${Do}
        StrCpy $R2 $CMDLINE 1 $R1
        ${If} $R2 != " "
        ${AndIf} $R2 != "$\t"
          ${ExitDo}
        ${EndIf}
        IntOp $R1 $R1 + 1
      ${Loop}
      StrCpy $AppArgs $CMDLINE "" $R1
      ${ExitDo}
    ${ElseIf} $R4 S== "/P"
      StrCpy $Passive 1
    ${ElseIf} $R4 S== "/UPDATE"
      StrCpy $Update 1
    ${ElseIf} $R4 S== "/R"
      StrCpy $RunAfter 1
    ${EndIf}
  ${Loop}
FunctionEnd

!ifdef RECORD_COMMAND_LINE
; Tests only (-DRECORD_COMMAND_LINE): the whole command line as the installer got it, in
; UTF-16, into the file that PELVAR_INSTALLER_RECORD names, so a test sees exactly how the
; updater started it, and on a second line "silent" or "visible", as NSIS read its own /S.
; A release never has this.
Function RecordCommandLine
  ReadEnvStr $R0 PELVAR_INSTALLER_RECORD
  StrCmp $R0 "" done
  ClearErrors
  FileOpen $R1 "$R0.partial" w
  IfErrors done
  FileWriteUTF16LE $R1 "$CMDLINE"
  ${If} ${Silent}
    FileWriteUTF16LE $R1 "$\r$\nsilent"
  ${Else}
    FileWriteUTF16LE $R1 "$\r$\nvisible"
  ${EndIf}
  FileClose $R1
  Delete "$R0"
  Rename "$R0.partial" "$R0"
  done:
FunctionEnd
!endif

Function .onInit
  SetShellVarContext current
!ifdef RECORD_COMMAND_LINE
  Call RecordCommandLine
!endif
  Call ParseCommandLine
FunctionEnd

; The directory page only for a first install that someone is watching.
Function SkipUnlessAsked
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; With /R the program starts by itself, and passive means no page to click through.
Function SkipFinishUnlessAsked
  ${If} $Passive == 1
  ${OrIf} $RunAfter == 1
    Abort
  ${EndIf}
FunctionEnd

Function StartProgram
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\${PROGRAM}" $AppArgs'
FunctionEnd

Function .onInstSuccess
  ${If} $RunAfter == 1
    Call StartProgram
  ${EndIf}
FunctionEnd

; ---- waiting for the program to end -----------------------------------------------------

; Windows refuses to open a running program's file for writing, so a successful open means
; no process runs it any more. The updater ends itself right after starting the installer,
; so this usually passes after a moment; the wait is bounded. Leaves 1 in $R0 when free.
!macro WAIT_FOR_PROGRAM PREFIX
Function ${PREFIX}WaitForProgram
  StrCpy $R0 1
  IfFileExists "$INSTDIR\${PROGRAM}" 0 done
  StrCpy $R3 0
  retry:
    ClearErrors
    FileOpen $R2 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $R2
      Goto done
    ${EndIf}
    ${If} $R3 == 0
      DetailPrint "$(WaitingForProgram)"
    ${EndIf}
    IntOp $R3 $R3 + 1
    ${If} $R3 < ${WAIT_ROUNDS}
      Sleep 100
      Goto retry
    ${EndIf}
    StrCpy $R0 0
  done:
FunctionEnd
!macroend
!insertmacro WAIT_FOR_PROGRAM ""
!insertmacro WAIT_FOR_PROGRAM "un."

; ---- install ------------------------------------------------------------------------------

; The files swapped in as a whole: written beside the old ones as *.new, then renamed.
!macro FOR_EACH_FILE MACRO
  !insertmacro ${MACRO} "${PROGRAM}"
  !insertmacro ${MACRO} "WebView2Loader.dll"
  !insertmacro ${MACRO} "${UNINSTALLER}"
!macroend

!macro DROP_NEW NAME
  Delete "$INSTDIR\${NAME}.new"
!macroend

!macro DROP_OLD NAME
  Delete "$INSTDIR\${NAME}.old"
  IfFileExists "$INSTDIR\${NAME}.old" fail_swap
!macroend

!macro STASH_OLD NAME
  IfFileExists "$INSTDIR\${NAME}" 0 +4
    ClearErrors
    Rename "$INSTDIR\${NAME}" "$INSTDIR\${NAME}.old"
    IfErrors fail_swap
!macroend

!macro PUT_NEW NAME
  ClearErrors
  Rename "$INSTDIR\${NAME}.new" "$INSTDIR\${NAME}"
  IfErrors fail_swap
!macroend

; Only this run's stashes exist as *.old (stale ones are gone before the swap starts), so
; each *.old is the file that was in place before.
!macro PUT_BACK NAME
  IfFileExists "$INSTDIR\${NAME}.old" 0 +3
    Delete "$INSTDIR\${NAME}"
    Rename "$INSTDIR\${NAME}.old" "$INSTDIR\${NAME}"
  Delete "$INSTDIR\${NAME}.new"
!macroend

!macro CLEAN_OLD NAME
  Delete "$INSTDIR\${NAME}.old"
!macroend

Section "-Pelvar"
  SetOutPath "$INSTDIR"
  !insertmacro FOR_EACH_FILE DROP_NEW

  ; A file that cannot be written is skipped with the error flag set, never asked about.
  SetOverwrite try
  ClearErrors
  File "/oname=${PROGRAM}.new" "${EXE}"
  IfErrors fail_copy
  File "/oname=WebView2Loader.dll.new" "${LOADER}"
  IfErrors fail_copy
  WriteUninstaller "$INSTDIR\${UNINSTALLER}.new"
  IfErrors fail_copy
  SetOverwrite on

  ${Do}
    Call WaitForProgram
    ${If} $R0 == 1
      ${ExitDo}
    ${EndIf}
    ${If} $Passive == 1
      MessageBox MB_OK|MB_ICONSTOP "$(ProgramOpenPassive)" /SD IDOK
    ${Else}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramOpen)" /SD IDCANCEL IDRETRY wait_again
    ${EndIf}
    DetailPrint "$(ProgramOpenDetail)"
    !insertmacro FOR_EACH_FILE DROP_NEW
    SetErrorLevel ${EXIT_PROGRAM_OPEN}
    Abort
    wait_again:
  ${Loop}

  !insertmacro FOR_EACH_FILE DROP_OLD
  !insertmacro FOR_EACH_FILE STASH_OLD
  !insertmacro FOR_EACH_FILE PUT_NEW
  !insertmacro FOR_EACH_FILE CLEAN_OLD

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $R0 $R1 $R2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R0

  Call CheckWebView2
  Return

  fail_copy:
    SetOverwrite on
    DetailPrint "$(CopyFailed)"
    !insertmacro FOR_EACH_FILE DROP_NEW
    MessageBox MB_OK|MB_ICONSTOP "$(CopyFailed)" /SD IDOK
    SetErrorLevel ${EXIT_FILES}
    Abort
  fail_swap:
    DetailPrint "$(SwapFailed)"
    !insertmacro FOR_EACH_FILE PUT_BACK
    MessageBox MB_OK|MB_ICONSTOP "$(SwapFailed)" /SD IDOK
    SetErrorLevel ${EXIT_FILES}
    Abort
SectionEnd

; The program cannot show a page without the WebView2 Runtime, and no installer here may
; download it: the user is told where to get it. Never a question in an unattended install.
Function CheckWebView2
  ReadRegStr $R0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $R0 == ""
  ${OrIf} $R0 == "0.0.0.0"
    ReadRegStr $R0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $R0 != ""
  ${AndIf} $R0 != "0.0.0.0"
    Return
  ${EndIf}
  DetailPrint "$(WebView2MissingDetail)"
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Return
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONINFORMATION "$(WebView2Missing)" /SD IDNO IDNO done
    ExecShell "open" "${WEBVIEW2_URL}"
  done:
FunctionEnd

; ---- uninstall ----------------------------------------------------------------------------

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  ${Do}
    Call un.WaitForProgram
    ${If} $R0 == 1
      ${ExitDo}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(UninstallProgramOpen)" /SD IDCANCEL IDRETRY wait_again
    SetErrorLevel ${EXIT_PROGRAM_OPEN}
    Abort
    wait_again:
  ${Loop}

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !insertmacro FOR_EACH_FILE DROP_NEW
  !insertmacro FOR_EACH_FILE CLEAN_OLD
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only an empty folder goes: anything the user put there stays.
  RMDir "$INSTDIR"

  ; The program registers its link scheme at every start; another copy of it that is still
  ; installed elsewhere registers it again when it next starts.
  DeleteRegKey HKCU "${SCHEME_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
