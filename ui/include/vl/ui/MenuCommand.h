/*
 * Numbers the menu commands in blocks starting at 100, 200 and so on, so none is 0, the value a
 * JUCE popup menu returns when nothing was chosen.
 */
#pragma once
// The ids of the menu items, consecutive within each menu.

namespace vl::ui
{

enum class MenuCommand : int
{
    NewScoreWizard = 100,
    OpenScore,
    SaveScore,
    ExportPdf,
    ExportMusicXml,
    ExportMidi,
    ExportSvg,
    ExportWav,
    ExportFlac,
    CloseTab,
    Exit,

    // Inserting an entry mid-block renumbers those after it, here up to TransposeDown at 206.
    Undo = 200,
    Redo,
    CopySelection,
    PasteAtCaret,
    DeleteSelection,
    TransposeUp,
    TransposeDown,

    ToggleGalleyView = 300,
    ZoomIn,
    ZoomOut,
    ResetZoom,
    TogglePalette,
    ToggleInspector,
    ToggleMixer,

    AudioSettings = 400,
    ScanVst3Plugins,
    ToggleStepEntry,
    ToggleLiveRecording,

    RunAnalytics = 500,
    ClearOverlays,
    CloudSync,
    PluginStore,
};

} // namespace vl::ui
