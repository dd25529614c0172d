// Says at build time when a player is built for a platform the package has
// no native library for: the runtime assembly is then left out of the build
// (its .asmdef lists the platforms), so the game would otherwise meet a
// missing type or library only when it runs.
using UnityEditor;
using UnityEditor.Build;
using UnityEditor.Build.Reporting;
using UnityEngine;

namespace KestrabarVR.Editor
{
    public class KestrabarVRBuildCheck : IPreprocessBuildWithReport
    {
        public int callbackOrder { get { return 0; } }

        public static bool HasLibrary(BuildTarget target)
        {
            return target == BuildTarget.StandaloneWindows64 || target == BuildTarget.StandaloneLinux64;
        }

        public void OnPreprocessBuild(BuildReport report)
        {
            BuildTarget target = report.summary.platform;
            if (HasLibrary(target)) return;
            Debug.LogWarning("KestrabarVR: no native library for " + target + " (only Windows x64 and " +
                             "Linux x64 players): the KestrabarVR assembly is left out of this build. " +
                             "Code that calls it must be inside #if UNITY_EDITOR || " +
                             "UNITY_STANDALONE_WIN || UNITY_STANDALONE_LINUX.");
        }
    }
}
