#!/bin/sh
# tools/run-demo passes on to the app only what follows its own two folders.
# Run in a scratch copy with a stand-in service and app, so nothing real starts.
set -eu
SOURCE=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/tools" "$WORK/tests/service" "$WORK/b"
cp "$SOURCE/tools/run-demo" "$WORK/tools/run-demo"
printf '#!/bin/sh\nexit 0\n' > "$WORK/tests/service/start"
printf '#!/bin/sh\nexit 0\n' > "$WORK/tests/service/stop"
printf '#!/bin/sh\nprintf "%%s|" "$@"\n' > "$WORK/b/tavro"
chmod +x "$WORK/tests/service/start" "$WORK/tests/service/stop" "$WORK/b/tavro"
cd "$WORK"

check() {
    expected=$1
    shift
    got=$(sh tools/run-demo "$@")
    if [ "$got" != "$expected" ]; then
        echo "run-demo $*: the app got '$got', expected '$expected'" >&2
        exit 1
    fi
}
check "--data-dir|$WORK/svc/app-data|--service-config|$WORK/svc/service-config.json|" b "$WORK/svc"
check "--data-dir|$WORK/svc/app-data|--service-config|$WORK/svc/service-config.json|--idiom|phone|" \
    b "$WORK/svc" --idiom phone
check "--data-dir|$WORK/b/demo-service/app-data|--service-config|$WORK/b/demo-service/service-config.json|" b
echo "run-demo passes on only the app's arguments"
