# Sourced by the release scripts (dist.sh, deb.sh): every date a release
# stamps is SOURCE_DATE_EPOCH, the last commit's time unless it is set (a
# fixed date outside a git clone), so the same commit gives the same bytes.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)"
fi
export SOURCE_DATE_EPOCH
