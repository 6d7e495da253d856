#!/bin/sh
# Stands in for the JRE installer in tests: runs for SENTREL_TEST_INSTALLER_SECONDS, records
# that it ran, then registers a JRE whose home is SENTREL_TEST_INSTALLER_JAVA_HOME (when set)
# under the JavaSoft keys with sentrel-reg, as an installation would.
sleep "${SENTREL_TEST_INSTALLER_SECONDS:-0}"
[ -n "$SENTREL_TEST_INSTALLER_MARK" ] && echo ran >> "$SENTREL_TEST_INSTALLER_MARK"
if [ -n "$SENTREL_TEST_INSTALLER_JAVA_HOME" ]; then
  sentrel-reg add "HKLM\\SOFTWARE\\JavaSoft\\Java Runtime Environment\\${SENTREL_TEST_INSTALLER_JRE:-1.8}" \
    /v JavaHome /d "$SENTREL_TEST_INSTALLER_JAVA_HOME" /f > /dev/null || exit 1
fi
exit 0
