/*
 * Collects encoder options from a dialog that is plugged in through a hook: the caller's arguments
 * are packed into one request, the hook fills it in, and its answer is copied back. Without a
 * hook, or when the hook declines, the caller gets false and empty parameters.
 */
#include "encoding/EncoderOptions.h"

namespace qv {

TEncoderOptionsHook EncoderOptionsHook = nullptr;
TEncoderOptionsAnswerHook EncoderOptionsAnswerHook = nullptr;

bool ShowEncoderOptions(TFormServices* owner, int32_t mode, const std::u16string& projectFile,
                        const std::u16string& defaultOutputFolder, const std::u16string& profilesFolder,
                        const std::u16string& forbiddenFolder, const std::u16string& caption,
                        bool motionBlurAllowed, TIniFile* projectTree, TIniFile* settingsTree,
                        TEncoderOptionsCallback callback, std::u16string& params, bool converter,
                        bool singleOutput, const std::vector<std::u16string>& inputFiles) {
  // Cleared ahead of both early returns, so a caller that ignores the result cannot go on with the
  // parameters of an earlier call.
  params.clear();
  if (!EncoderOptionsHook) return false;
  TEncoderOptionsRequest request;
  request.Args = TEncoderOptionsArgs{owner,       mode,          projectFile,       defaultOutputFolder,
                                     profilesFolder, forbiddenFolder, caption,         motionBlurAllowed,
                                     projectTree, settingsTree,  callback,          converter,
                                     singleOutput, inputFiles};
  if (!EncoderOptionsHook(request)) return false;
  params = request.Params;
  return true;
}

}  // namespace qv
