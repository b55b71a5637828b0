// The media files the program takes, as file-name patterns: one list for the import panel and the
// relink panel, so that a file that can be imported can also be found again when it has moved.
#pragma once

#include <QString>

namespace qv::shell {

inline QString mediaFilePatterns()
{
    return QStringLiteral("*.wav *.wave *.bwf *.aif *.aiff *.aifc *.caf *.mp3 *.m4a *.aac *.flac *.ogg *.opus *.wma "
                          "*.mov *.mp4 *.m4v *.mxf *.avi *.mkv *.webm *.mpg *.mpeg *.ts *.mts *.m2ts *.3gp *.dv");
}

}  // namespace qv::shell
