#include "batch/Batch.h"

#include <optional>
#include <string>

#include "app/Dialogs.h"
#include "files/FileSystem.h"
#include "imaging/PreparedPicture.h"
#include "picturelist/PicturePaths.h"

Text DeleteQuestion(int n) {
    return ConcatText(U8("真的要删除这"), IntToText(n), U8("张图片吗？"));
}

BatchMessage CopyClosingMessage(int failed) {
    // Success is reported only when every copy was made.
    if (failed == 0)
        return {U8("复制完成"), FlagsInformation, U8("提示")};
    return {ConcatText(U8("复制已完成，但有"), IntToText(failed),
                       U8("个图片无法复制，请检查是否已被其他程序打开")),
            FlagsWarning, U8("提示")};
}

BatchMessage RowsLeftMessage(const Text& operation, int left) {
    if (left == 0)
        return {ConcatText(U8("所有图片"), operation, U8("完成")), FlagsInformation, U8("提示")};
    return {ConcatText(operation, U8("已完成，但有"), IntToText(left), U8("个图片无法"), operation,
                       U8("，请检查是否已被其他程序打开")),
            FlagsWarning, U8("提示")};
}

Text BuildNewPictureName(const Text& pattern, std::int32_t counter, const Text& oldName) {
    const Text base = ReplaceText(pattern, U8("[i]"), IntToText(counter), false);
    return ConcatText(base, FileExtension(oldName));
}

bool IsPlainFileName(const Text& name) {
    if (name.isEmpty())
        return false;
    const std::string path = TextToPath(name);
    if (path.empty() || path == "." || path == ".." ||
        path.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return false;
    // A text that does not come back unchanged would name some other file on disk.
    const std::optional<Text> back = TextFromPath(path);
    return back && *back == name;
}

// Whatever the cache kept of a picture that was deleted, moved away or replaced goes too.
bool DeletePictureFile(const Text& path) {
    const bool deleted = fsys::DeleteFile(path);
    ForgetPreparedPicture(path);
    return deleted;
}

bool CopyPictureFile(const Text& source, const Text& target) {
    const bool copied = fsys::CopyFile(source, target);
    ForgetPreparedPicture(target);
    return copied;
}

bool MovePictureFile(const Text& source, const Text& target) {
    ForgetPreparedPicture(source);
    ForgetPreparedPicture(target);
    // A rename that fails when the target exists, or across file systems.
    if (fsys::RenameNoReplace(source, target))
        return true;
    // The copy refuses a target that is the source itself, so a picture moved onto itself is
    // never deleted. The source is deleted only once the copy is on the disk, and only while
    // its entry still holds the file that was copied: when the destination reaches the picture
    // folder by another way (another mount of it), the copy has just taken the source's place.
    const std::optional<fsys::FileId> copied = fsys::IdentityOf(source);
    if (!copied || !fsys::CopyFile(source, target))
        return false;
    if (fsys::FlushFile(target) && !fsys::SameFile(source, target) &&
        fsys::IdentityOf(source) == copied)
        fsys::DeleteFile(source); // a source that stays leaves the picture in both folders
    return true;
}

bool RenamePictureFile(const Text& oldPath, const Text& newPath) {
    ForgetPreparedPicture(oldPath);
    return fsys::RenameNoReplace(oldPath, newPath);
}

const PictureFileOperations& PictureFileOperations::Real() {
    static const PictureFileOperations real{DeletePictureFile, CopyPictureFile, MovePictureFile,
                                            RenamePictureFile};
    return real;
}

bool DeletePictureNamed(const PictureFileOperations& files, const Text& folder, const Text& name) {
    return IsPlainFileName(name) && files.remove(ConcatText(folder, name));
}

bool CopyPictureNamed(const PictureFileOperations& files, const Text& folder, const Text& name,
                      const Text& destination) {
    return IsPlainFileName(name) &&
           files.copy(ConcatText(folder, name), ConcatText(destination, name));
}

bool MovePictureNamed(const PictureFileOperations& files, const Text& folder, const Text& name,
                      const Text& destination) {
    return IsPlainFileName(name) &&
           files.move(ConcatText(folder, name), ConcatText(destination, name));
}

PictureRenaming::Step PictureRenaming::renameNext(const PictureFileOperations& files,
                                                  const Text& folder, const Text& oldName,
                                                  const Text& pattern) {
    Step step;
    step.newName = BuildNewPictureName(pattern, counter_, oldName);
    // A name with a separator or one that is "." or ".." would lead out of the folder.
    if (!IsPlainFileName(oldName) || !IsPlainFileName(step.newName))
        return step;
    step.renamed = files.rename(ConcatText(folder, oldName), ConcatText(folder, step.newName));
    if (step.renamed)
        ++counter_;
    return step;
}
