/* Which letterruns functions a shared library exports: only those marked here; everything else
 * is hidden. */
#ifndef LETTERRUNS_EXPORT_H
#define LETTERRUNS_EXPORT_H

#if defined(_WIN32)
#if defined(LETTERRUNS_BUILDING_SHARED)
#define LETTERRUNS_EXPORT __declspec(dllexport)
#elif defined(LETTERRUNS_SHARED)
#define LETTERRUNS_EXPORT __declspec(dllimport)
#else
#define LETTERRUNS_EXPORT
#endif
#elif defined(__GNUC__)
#define LETTERRUNS_EXPORT __attribute__((visibility("default")))
#else
#define LETTERRUNS_EXPORT
#endif

#endif
