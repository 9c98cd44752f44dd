#include "shell/qt/object_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace vorlen {

bool ObjectThread::IsCurrent() const { return QThread::currentThread() == context_->thread(); }

void ObjectThread::Send(const std::function<void()>& call) {
  QMetaObject::invokeMethod(context_, [&call] { call(); }, Qt::BlockingQueuedConnection);
}

void ObjectThread::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(context_, std::move(call), Qt::QueuedConnection);
}

void ObjectThread::ServePending() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // A worker busy in its step sends nothing for a while: no need to spin meanwhile.
  QThread::msleep(1);
}

}  // namespace vorlen
