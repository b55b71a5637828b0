// The send-back of a dropped library.
#include "fcpx/FCPXSendBack.h"

#include "fcpx/FCPXController.h"
#include "fcpx/FCPXLibraryDrop.h"
#include "fcpx/StoredTranscriptKeywords.h"
#include "model/AppDelegate.h"
#include "model/ExportShell.h"
#include "model/QVFile.h"
#include "model/TimeUtilities.h"
#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Alert.h"

#include <QDir>

namespace {


// The clip kinds a library's events hold and the send-back keeps or prunes.
const char* const kEventClipsQuery = "./library/event/asset-clip | ./library/event/clip | ./library/event/mc-clip | "
                                     "./library/event/ref-clip | ./library/event/sync-clip";
// Where new keywords go in a clip without keywords: before the first of these there is.
const char* const kKeywordAnchors[] = {"./audio-channel-source[1]", "./sync-source[1]", "./filter-video[1]",
                                       "./filter-video-mask[1]", "./filter-audio[1]", "./metadata[1]"};

// QSet drops duplicates, so a resource id referenced by several clips is recorded once.
void addAll(QSet<QString>& set, const QStringList& items)
{
    for (const QString& item : items)
        set.insert(item);
}

// Inserts each element at the same place: before `anchor` when given (so that they end up in
// reverse order), else appended in order.
void insertAll(QVXMLElement& clip, const char* name, const std::vector<XPathVariables>& elements,
               std::shared_ptr<QVXMLElement> anchor)
{
    // With anchor A and elements e1, e2: e1 goes before A and becomes the anchor, then e2 goes
    // before e1, giving e2, e1, A. With no anchor, both are appended, giving e1, e2.
    for (const XPathVariables& attributes : elements) {
        std::shared_ptr<QVXMLElement> made = clip.insertChild(name, attributes, anchor.get());
        if (anchor)
            anchor = made;
    }
}

// The element directly after `element` among the clip's children; null at the end.
std::shared_ptr<QVXMLElement> nextSibling(const QVXMLElement& element)
{
    return element.document()->element(element.node().next_sibling());
}

}  // namespace

// Keeps a reference to the delegate, so the delegate must outlive this object. Each optional
// service is checked before use.
FCPXSendBack::FCPXSendBack(AppDelegate& ad, Services services, BookmarkResolver resolver)
    : ad_(ad), services_(std::move(services)), resolver_(std::move(resolver))
{
}

// An empty result means there is nowhere to save, and the caller alerts instead of writing.
QString FCPXSendBack::temporaryDocumentPath() const
{
    if (!services_.dataFolder || services_.dataFolder->empty())
        return {};
    const QDir folder(QString::fromStdString(services_.dataFolder->string()));
    return folder.filePath(kFCPXTempFolderName + QLatin1Char('/') + kFCPXTempFileName);
}

// Sends the dropped library back with QV's keyword changes in two passes. Import clips have the
// pending marker renamed to processing, and their resources and events are recorded. Export clips
// have the processing marker stripped and start an asynchronous keyword read each. Every export
// clip is counted down through clipHandled(), and the last one finishes the send.
void FCPXSendBack::sendBackDroppedXML()
{
    // Nothing was dropped: no state is touched.
    if (!ad_.droppedXMLDoc)
        return;
    // Bumping the run number makes read callbacks still pending from an earlier send drop their
    // results.
    ++run_;
    const FCPXLibrary library(ad_.droppedXMLDoc, resolver_);
    // Used ids and keyword collections are rebuilt from this drop alone.
    ad_.droppedUsedResourcesIds.clear();
    ad_.keywordCollections.clear();

    bool marked = false;
    QVOrderedSet<QVXMLElement> events;
    for (const auto& clip : ad_.droppedClipsToImport) {
        // The query matches a marker inside a comma list such as "A, QV Pending", and replace()
        // swaps only the marker text within the value.
        const auto keywords = clip->elementsForXPath("./keyword[contains(@value,'QV Pending')]");
        if (keywords.empty())
            continue;
        for (const auto& keyword : keywords)
            keyword->setAttribute("value", keyword->attributeText("value").replace(kPendingKeyword, kProcessingKeyword));
        // Records the clip's resources, and for a compound or multicam clip its media's as well,
        // so the resource prune in the finish keeps them.
        addAll(ad_.droppedUsedResourcesIds, library.getAllResourceRefsFromElement(*clip, ad_.droppedUsedResourcesIds));
        if (std::shared_ptr<QVXMLElement> media = library.getMediaElementFromCompoundOrMulticamClip(*clip))
            addAll(ad_.droppedUsedResourcesIds, library.getAllResourceRefsFromElement(*media, ad_.droppedUsedResourcesIds));
        // The ordered set holds each event once, so an event with several marked clips gets a
        // single collection entry.
        events.add(library.getEventForClip(*clip));
        marked = true;
    }
    // Collections are keyed by event uid and start with the two markers. Speaker names are
    // appended later by the read callbacks.
    for (const auto& event : events)
        ad_.keywordCollections[event->attributeText("uid")] = QStringList{kPendingKeyword, kProcessingKeyword};

    // With nothing to export, a drop with marked import clips is still sent back at once, while
    // one with none is discarded without writing anything.
    if (ad_.droppedClipsToExport.empty()) {
        if (marked) {
            sendBackDroppedXMLFinish();
        } else {
            ad_.droppedXMLDoc.reset();
            ad_.droppedClipsToImport = {};
        }
        return;
    }
    // Taken as a list first: finishing empties the set while it is walked.
    const std::vector<std::shared_ptr<QVXMLElement>> exported = ad_.droppedClipsToExport.items();
    // The counter is set to the full count before any clip is handled, so a clip handled
    // synchronously cannot bring it to zero early.
    ad_.droppedClipsToExportRemaining = static_cast<std::int64_t>(exported.size());
    for (const auto& clip : exported) {
        const auto keywords = clip->elementsForXPath("./keyword[contains(@value,'QV Processing')]");
        // A clip without the marker still counts toward the total.
        if (keywords.empty()) {
            clipHandled();
            continue;
        }
        for (const auto& keyword : keywords) {
            const QString value = keyword->attributeText("value");
            // A value that is only the marker removes the whole keyword element. For "A, QV
            // Processing, B" the split on ", " leaves "A, B".
            if (value == kProcessingKeyword) {
                keyword->remove();
                continue;
            }
            QStringList items = value.split(QStringLiteral(", "));
            items.removeAll(kProcessingKeyword);
            keyword->setAttribute("value", items.join(QStringLiteral(", ")));
        }
        addAll(ad_.droppedUsedResourcesIds, library.getAllResourceRefsFromElement(*clip, ad_.droppedUsedResourcesIds));
        if (std::shared_ptr<QVXMLElement> media = library.getMediaElementFromCompoundOrMulticamClip(*clip))
            addAll(ad_.droppedUsedResourcesIds, library.getAllResourceRefsFromElement(*media, ad_.droppedUsedResourcesIds));
        std::shared_ptr<QVFile> file = transcriptOfClip(library, *clip);
        // An unmatched clip is logged and counted as handled. It stays in the document without new
        // keywords.
        if (!file) {
            qv::logInfo("transcribed file data could not be found for exportedClip " + clip->name().toStdString() + " " +
                        clip->attributeText("name").toStdString());
            clipHandled();
            continue;
        }
        if (services_.shell)
            services_.shell->incrementExportCountForType(qv::ExportTypeFCPXRoundtrip, file);
        // The clip is counted as handled inside the read callback, or at once when services are
        // missing.
        exportKeywordsForFile(file, clip);
    }
}

// Asset and plain clips match a file through the asset's uid, and the first verified live file
// wins. Multicam, reference and sync clips match by event name plus clip name. Any other kind, or
// any missing lookup, gives null.
std::shared_ptr<QVFile> FCPXSendBack::transcriptOfClip(const FCPXLibrary& library, const QVXMLElement& clip)
{
    const QString kind = clip.name();
    if (kind == QLatin1String("asset-clip") || kind == QLatin1String("clip")) {
        const std::optional<QString> assetID = library.getAssetRefFromClip(clip);
        const std::optional<FCPXAssetData> data = assetID ? library.getDataFromAssetRef(*assetID) : std::nullopt;
        if (!data || !data->uid)
            return nullptr;
        for (const auto& file : ad_.files)
            if (file && file->fcpxUID == *data->uid && isVerifiedLiveFile(*file))
                return file;
        return nullptr;
    }
    if (kind != QLatin1String("mc-clip") && kind != QLatin1String("ref-clip") && kind != QLatin1String("sync-clip"))
        return nullptr;
    // Multicam and reference clips also record their media's resources here. Sync clips do not.
    if (kind != QLatin1String("sync-clip"))
        if (std::shared_ptr<QVXMLElement> media = library.getMediaElementFromCompoundOrMulticamClip(clip))
            addAll(ad_.droppedUsedResourcesIds, library.getAllResourceRefsFromElement(*media, ad_.droppedUsedResourcesIds));
    // A clip with no parent element has no event to name, so it cannot be matched.
    if (!clip.parent())
        return nullptr;
    const std::optional<QString> clipName = clip.attribute("name");
    const std::optional<QString> eventName = library.getEventNameForClip(clip);
    if (!clipName || !eventName)
        return nullptr;
    std::shared_ptr<QVFile> found;
    for (const auto& file : ad_.files)
        if (file && file->fcpxEventName == *eventName && file->fcpxClipName == *clipName && isVerifiedLiveFile(*file)) {
            // A second match by name makes the result ambiguous, so null is returned rather than
            // either file.
            if (found)
                return nullptr;
            found = file;
        }
    return found;
}

// Reads the stored keyword ranges for the file's transcript. The callback writes them into the
// clip as keyword and rating elements and adds speaker names to the event's keyword collection.
// Without a transcript reference or preferences, the clip is only counted as handled.
void FCPXSendBack::exportKeywordsForFile(const std::shared_ptr<QVFile>& file, const std::shared_ptr<QVXMLElement>& clip)
{
    if (!services_.transcriptRef || !services_.preferences) {
        clipHandled();
        return;
    }
    // A callback from an earlier run, or one arriving after the document was dropped, returns
    // without editing and without counting down.
    const std::uint64_t run = run_;
    readStoredTranscriptKeywords(
        services_.transcriptRef(file->uuid), file->timecodeStart, *services_.preferences,
        [this, run, file, clip](std::optional<KeywordRanges> ranges) {
            if (run != run_ || !ad_.droppedXMLDoc)
                return;
            if (ranges) {
                std::vector<XPathVariables> keywords;
                for (const QVExportFCPXRange& range : ranges->keywordRanges)
                    keywords.push_back({{"start", convertToStringTime(range.start)},
                                        {"duration", convertToStringTime(range.duration)},
                                        {"value", range.keyword},
                                        {"note", range.note}});
                if (!keywords.empty()) {
                    std::shared_ptr<QVXMLElement> anchor;
                    // New keywords go right after the last existing keyword. If there is none,
                    // they go before the first anchor element found; if there is no anchor either,
                    // they are appended. A last keyword that is the final child has a null
                    // sibling, which also appends.
                    if (std::shared_ptr<QVXMLElement> last = clip->firstElementForXPath("./keyword[last()]")) {
                        anchor = nextSibling(*last);
                    } else {
                        for (const char* query : kKeywordAnchors)
                            if ((anchor = clip->firstElementForXPath(query)))
                                break;
                    }
                    insertAll(*clip, "keyword", keywords, anchor);
                }
                std::vector<XPathVariables> ratings;
                for (const QVExportFCPXRange& range : ranges->favoriteRanges)
                    ratings.push_back({{"start", convertToStringTime(range.start)},
                                       {"duration", convertToStringTime(range.duration)},
                                       {"note", range.note},
                                       {"value", QStringLiteral("favorite")}});
                if (!ratings.empty()) {
                    std::shared_ptr<QVXMLElement> anchor;
                    // Ratings go after the last rating, otherwise before the first keyword, which
                    // by now may be one just inserted, otherwise they are appended.
                    if (std::shared_ptr<QVXMLElement> last = clip->firstElementForXPath("./rating[last()]"))
                        anchor = nextSibling(*last);
                    else
                        anchor = clip->firstElementForXPath("./keyword[1]");
                    insertAll(*clip, "rating", ratings, anchor);
                }
                // The event is looked up again on the current document. Names already in its
                // collection are skipped, so the markers stay first and each speaker appears once.
                if (std::shared_ptr<QVXMLElement> event = FCPXLibrary(ad_.droppedXMLDoc, resolver_).getEventForClip(*clip)) {
                    QStringList& names = ad_.keywordCollections[event->attributeText("uid")];
                    for (const QString& name : ranges->speakerNames)
                        if (!names.contains(name))
                            names.append(name);
                }
                // The file is marked exported only when ranges were read.
                if (services_.shell)
                    services_.shell->changeFile(file, qv::kFileStatusExported, true);
            } else {
                qv::logInfo("transcribed file data could not be found for exportedClip " +
                            clip->attributeText("name").toStdString());
            }
            // Counted whether or not ranges came back.
            clipHandled();
        });
}

void FCPXSendBack::clipHandled()
{
    // Decrement first: the finish runs on the call that brings the count to zero.
    if (--ad_.droppedClipsToExportRemaining == 0)
        sendBackDroppedXMLFinish();
}

// Prunes the dropped document to what this send used, writes it to the temporary path and opens it
// in the editor, then clears all drop state. Auditions and projects are removed, and so are event
// clips neither imported nor exported. Unreferenced resources are removed when any ids were
// recorded. Events left empty, or holding only keyword collections, are removed.
void FCPXSendBack::sendBackDroppedXMLFinish()
{
    // Any keyword read still pending after this point skips its work.
    ++run_;
    std::shared_ptr<QVXMLDocument> document = ad_.droppedXMLDoc;
    std::shared_ptr<QVXMLElement> root = document ? document->rootElement() : nullptr;
    if (root) {
        for (const auto& node : root->elementsForXPath("./library/event/audition | ./library/event/project"))
            node->remove();
        for (const auto& clip : root->elementsForXPath(kEventClipsQuery))
            if (!ad_.droppedClipsToImport.contains(clip) && !ad_.droppedClipsToExport.contains(clip))
                clip->remove();
        // Compared here rather than pasted into a query: ids come from the dropped document.
        if (!ad_.droppedUsedResourcesIds.isEmpty())
            for (const auto& resource : root->elementsForXPath(
                     "./resources/asset | ./resources/effect | ./resources/format | ./resources/media"))
                if (!ad_.droppedUsedResourcesIds.contains(resource->attributeText("id")))
                    resource->remove();
        // The second alternative matches an event whose every descendant is a keyword-collection,
        // as happens once all its clips were removed above.
        for (const auto& event : root->elementsForXPath(
                 "./library/event[not(*)] | ./library/event[count(descendant::*[name()=\"keyword-collection\"]) = "
                 "count(descendant::*)]"))
            event->remove();

        // Without a library element, nothing is written or opened, but drop state is still cleared
        // below.
        if (std::shared_ptr<QVXMLElement> library = root->firstElementForXPath("./library")) {
            const QString location = library->attributeText("location");
            // A document that went back once already names its library: it is named once.
            for (const auto& earlier : root->elementsForXPath("./import-options"))
                earlier->remove();
            // Text before the first element (a hostile library can hold some) is passed over.
            std::shared_ptr<QVXMLElement> first =
                document->element(root->node().find_child([](const pugi::xml_node& node) { return node.type() == pugi::node_element; }));
            // Inserted before the first element child so that it precedes the library. With no
            // element child, first is null and the options are appended.
            std::shared_ptr<QVXMLElement> options = root->insertChild("import-options", {}, first.get());
            options->insertChild("option", {{"key", QStringLiteral("library location")}, {"value", location}}, nullptr);

            const QString path = temporaryDocumentPath();
            if (path.isEmpty()) {
                if (services_.alerts)
                    services_.alerts->beginSheet(transcriptCouldNotBeSavedAlert(), {});
            } else {
                const QByteArray text = document->prettyText();
                // A non-empty result is the error text, and an empty one means the document was
                // written.
                const std::string written =
                    qv::replaceDocument(path.toStdString(), std::string_view(text.constData(), text.size()));
                if (!written.empty()) {
                    // Handing off now would open whatever an earlier send left there.
                    qv::logError(QStringLiteral("Could not write document out... %1: %2")
                                     .arg(path, QString::fromStdString(written))
                                     .toStdString());
                    if (services_.alerts) {
                        services_.alerts->beep();
                        services_.alerts->beginSheet(transcriptCouldNotBeSavedAlert(), {});
                    }
                } else if (const auto error = openInPartnerEditor(services_.openInApplication, path)) {
                    // A failure to open the written file is shown as a critical sheet carrying the
                    // error's message.
                    if (services_.alerts)
                        services_.alerts->beginSheet({qv::localizedString("Transcript could not be sent to Final Cut Pro X"),
                                                      error->message, qv::AlertStyle::Critical, {}},
                                                     {});
                }
            }
        }
    }
    // Reached on every path, including failed writes, so the next drop starts from empty state.
    ad_.droppedXMLDoc.reset();
    ad_.droppedClipsToExport = {};
    ad_.droppedClipsToImport = {};
    ad_.droppedClipsToExportRemaining = 0;
    if (services_.reloadFiles)
        services_.reloadFiles();
}
